/*
 * Keeps the keys of a connection in one map and decides which source may fill each entry. The
 * constructor loads predefined keys, choose_server_cert settles key_cs, and take_offered merges
 * what the relay sent. save writes the map to the grid settings, and pin_grid guards the grid name
 * under which those settings are kept. store_private_key and private_key handle key_cc_key through
 * the keychain, with a process-wide map behind a mutex as the fallback.
 */
#include "mux/mux_keys.h"

#include <mutex>

#include "base/exception.h"
#include "base/fmt.h"
#include "base/strings.h"
#include "conn/server_name.h"
#include "crypto/digest.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/object.h"
#include "settings/config_store.h"
#include "settings/secure_values.h"
#include "text/hex.h"
#include "tls/xyssl_credentials.h"

namespace vopa {
namespace {

const char log_area[] = "MUXV";
const char server_cert[] = "key_cs";
const char signing_key[] = "key_ss";
const char private_key_name[] = "key_cc_key";
const char destinations_folder[] = "Grid destinations\\";

// The name becomes part of a settings path: letters, digits and '_' only.
bool valid_key_name(const std::string& name) {
  // The total length is 5 to 68: the prefix plus 1 to 64 characters, so "key_" alone fails.
  if (name.size() < 5 || name.size() > 4 + 64 || name.compare(0, 4, "key_") != 0) return false;
  for (std::size_t i = 4; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string destination_key(const std::string& original) {
  std::string host = riro::lc(destination_host(original));
  connection_def::fix_reg_conf(host);
  return destinations_folder + host;
}

std::string keychain_account(const connection_def& definition) {
  return definition.get_grid_conf() + "\\" + private_key_name;
}

// Private keys that no keychain took, for the life of the process.
std::mutex& memory_keys_mutex() {
  static std::mutex* m = new std::mutex;  // used until the process ends
  return *m;
}
// Touched only while memory_keys_mutex() is held; keyed by keychain account.
std::map<std::string, std::string>& memory_keys() {
  static auto* keys = new std::map<std::string, std::string>;
  return *keys;
}

}  // namespace

mux_keys::mux_keys(const std::string& predefined) {
  if (predefined.empty()) return;
  std::string text = predefined;
  vopa_packet<map>::pop(text, m_keys);
  // Set only here, so keys taken from the relay later cannot make a certificate count as
  // predefined.
  m_predefined_cert = !key(server_cert).empty();
}

// Returns an empty string for a missing key, so callers cannot tell it from an empty value.
std::string mux_keys::key(const std::string& name) const {
  const auto it = m_keys.find(name);
  return it == m_keys.end() ? std::string() : it->second;
}

void mux_keys::pin_grid(const connection_def& definition, const std::string& original) const {
  const std::string setting = destination_key(original);
  const std::string remembered = riro::get_config_string_ex(definition.location, setting, nullptr);
  // On first contact, or when a predefined certificate already settles which server is accepted,
  // record the current grid; the write is skipped when nothing changed.
  if (remembered.empty() || m_predefined_cert) {
    if (remembered != definition.grid_conf) {
      riro::set_config_string_ex(definition.location, setting, definition.grid_conf,
                                 riro::Persistent);
    }
    return;
  }
  if (remembered == definition.grid_conf) return;
  errlog(log_area).log(
      0, format("refusing grid [%1%] from [%2%]: that destination leads to grid [%3%]",
                definition.grid_conf, original, remembered));
  throw exception::function("pin_grid");
}

// With A pinned and B offered, A is kept and the difference is logged; with nothing pinned, B is
// parsed and then pinned; with C predefined, C is used and overwrites the grid setting.
void mux_keys::choose_server_cert(const connection_def& definition, const std::string& offered) {
  errlog log(log_area);
  const std::string pinned = definition.get_grid_setting(server_cert);
  std::string chosen = pinned.empty() ? offered : pinned;
  if (m_predefined_cert) {
    chosen = key(server_cert);
    log.log(0, "using saved server certificate");
  } else if (pinned.empty()) {
    if (!chosen.empty()) {
      std::string print;
      try {
        // The fingerprint doubles as the parse check; throwing here leaves both m_keys and the
        // grid setting unchanged.
        print = fingerprint(chosen);
      } catch (const exception&) {
        log.log(0, "server provided certificate does not parse");
        throw exception::function("choose_server_cert");
      }
      log.log(0, "saving server provided certificate");
      log.log(0, format("server certificate SHA-256 fingerprint [%1%]", print));
    }
    m_keys[server_cert] = chosen;
  } else {
    m_keys[server_cert] = chosen;
    log.log(0, "using saved server certificate");
    if (!offered.empty() && offered != pinned) {
      log.log(0, "server provided certificate differs from the saved one; the saved one stays");
    }
  }
  definition.set_grid_setting(server_cert, chosen);
}

void mux_keys::take_offered(const map& offered) {
  errlog log(log_area);
  std::size_t taken = 0;
  for (const auto& [name, value] : offered) {
    if (name == server_cert) continue;
    if (name == signing_key) {
      log.log(0, "connection keys: the relay's key_ss is not taken");
      continue;
    }
    if (!valid_key_name(name)) {
      log.log(0, format("connection keys: dropping key with invalid name [%1%]", name));
      continue;
    }
    // Only accepted names count, so invalid ones do not use up the limit.
    if (taken == max_offered_keys) {
      log.log(0, format("connection keys: dropping key [%1%], more than %2% keys", name,
                        max_offered_keys));
      continue;
    }
    // Replaces an entry of the same name, including a predefined one.
    m_keys[name] = value;
    ++taken;
  }
}

void mux_keys::save(const connection_def& definition) const {
  errlog log(log_area);
  for (const auto& [name, value] : m_keys) {
    // Predefined names did not pass through valid_key_name, so the prefix is tested here before a
    // name is used as a setting.
    if (name.compare(0, 4, "key_") != 0 || name == private_key_name) continue;
    log.log(0, format("saving key [%1%]", name));
    definition.set_grid_setting(name, value);
  }
}

void mux_keys::store_private_key(const connection_def& definition) const {
  const std::string value = key(private_key_name);
  if (value.empty()) return;
  const std::string account = keychain_account(definition);
  riro::set_secure_value(definition.location, account, value);
  // Reading the value back shows whether the keychain took it; only then is the copy in memory
  // skipped.
  if (riro::get_secure_value(definition.location, account) == value) {
    errlog(log_area).log(0, format("saving key [%1%] in the keychain", private_key_name));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(memory_keys_mutex());
    memory_keys()[account] = value;
  }
  errlog(log_area).log(
      0, format("key [%1%] was not stored: no keychain, kept for this process", private_key_name));
}

std::string mux_keys::private_key(const connection_def& definition) {
  const std::string account = keychain_account(definition);
  {
    // Memory is searched first, and the lock ends with this block, so a slow keychain read does
    // not hold up other threads.
    std::lock_guard<std::mutex> hold(memory_keys_mutex());
    const auto it = memory_keys().find(account);
    if (it != memory_keys().end()) return it->second;
  }
  return riro::get_secure_value(definition.location, account);
}

std::string mux_keys::fingerprint(const std::string& certificate) {
  object<xyssl_x509> parsed(new xyssl_x509);
  parsed->parse(certificate);
  riro::sha256 digest;
  // Hashes the parsed certificate's raw bytes, not the input text, so the PEM and DER forms of one
  // certificate give the same fingerprint.
  digest.update(reinterpret_cast<const char*>(parsed->chain().raw.p), parsed->chain().raw.len);
  return riro::hexcode(digest.finish());
}

}  // namespace vopa
