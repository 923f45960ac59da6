/*
 * Decides whether a plug-in package may be used, and keeps the reason when it may not.
 * prepare_plugin_package loads the package, then hands its header values and payload to
 * plugin_package_usable, which runs its checks in a fixed order: plain names, expected signature,
 * a key for the role, and last the signature itself. The first check that fails appends one line
 * to error_text and ends the run. The keys come from the caller, who can build them with
 * plugin_trusted_keys from machine-wide settings and the build kind.
 */
#include "qor_tesna_plugin/plugin_signature.h"

#include <exception>

#include "base/exception.h"
#include "log/fmt_dbg.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_names.h"
#include "settings/config_store.h"
#include "signed/signed_key_value_file.h"

namespace qor_tesna {

namespace {

// The result is a reference, so an absent key answers with a static empty string that outlives the
// call; a local one would dangle.
const std::string& value_of(const plugin_values& values, const char* key) {
  static const std::string none;
  const std::string* value = riro::take_r(values, key);
  return value ? *value : none;
}

// Reading from LocalMachine is what keeps the header's promise that settings a user can write add
// no trust.
std::string system_setting(const char* key) {
  return riro::get_config_string_ex(riro::LocalMachine, key, nullptr);
}

void refuse(std::string& error_text, const std::string& full_name, const char* why) {
  error_text += "Plugin \"" + full_name + "\" not used due to " + why + ".\r\n";
}

}  // namespace

vopa::build_kind plugin_build_kind() {
#ifdef QOR_TESNA_RELEASE_BUILD
  return vopa::build_kind::release;
#else
  return vopa::build_kind::development;
#endif
}

vopa::trusted_keys plugin_trusted_keys(vopa::build_kind kind) {
  // The three settings are matched by position: release key, development key, then the switch that
  // accepts the development key.
  return vopa::make_trusted_keys({system_setting(vopa::release_key_setting),
                                  system_setting(vopa::development_key_setting),
                                  system_setting(vopa::accept_development_key_setting)},
                                 kind);
}

std::string plugin_package_full_name(const plugin_values& values) {
  return plugin_def::get_full_name(values);
}

bool plugin_package_usable(const plugin_values& values, const std::string& payload,
                           const std::string& expected_signature, const vopa::trusted_keys& keys,
                           std::string& error_text) {
  const std::string full_name = plugin_package_full_name(values);
  if (!invalid_plugin_name_key(values).empty()) {
    refuse(error_text, full_name, "a name, version, platform or library that is not a plain file name");
    return false;
  }
  // An empty expected_signature means the caller expects none in particular and skips this
  // comparison. With one given, a header lacking "signature" compares as empty and is refused.
  if (!expected_signature.empty() && expected_signature != value_of(values, "signature")) {
    refuse(error_text, full_name, "mismatch in signature");
    return false;
  }
  // The package names the role of its key, but the key itself comes from keys. An empty entry
  // means this build has or accepts none for that role; role 1 gets its own text because the
  // development key may be withheld on purpose.
  const int role = vopa::kv_verify_get_key(values);
  if (keys.for_role(role).empty()) {
    refuse(error_text, full_name,
           role == 1 ? "a development signature, which this build does not trust"
                     : "a signature key that this build does not have");
    return false;
  }
  // Starts as false so that an exception from the verification ends in the same refusal as a wrong
  // signature.
  bool valid = false;
  try {
    valid = vopa::kv_verify_trusted(keys, values, &payload);
  } catch (const std::exception& e) {
    // Not Base64: as good as a wrong signature.
    vopa::fmt_dbg("plugin_def").fmt_verbose("signature of %1% unreadable: %2%", full_name, e.what());
  }
  if (!valid) {
    refuse(error_text, full_name, "invalid signature");
    return false;
  }
  return true;
}

std::optional<plugin_package> prepare_plugin_package(const std::string& source, bool from_file,
                                                     const std::string& expected_signature,
                                                     std::string& error_text,
                                                     const vopa::trusted_keys& keys) {
  // A source that is not a file is the package itself, so the log gets the word "buffer" instead
  // of its bytes.
  vopa::fmt_dbg("plugin_def").fmt_verbose("trying to prepare plugin: %1%", from_file ? source : "buffer");
  std::optional<plugin_package> package;
  try {
    package = load_plugin_package(source, from_file);
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable: the next source is tried, no refusal text
  }
  if (!plugin_package_usable(package->values, package->payload, expected_signature, keys, error_text))
    return std::nullopt;
  return package;
}

}  // namespace qor_tesna
