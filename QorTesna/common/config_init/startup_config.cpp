// The start-up half of the loader: platform facts, "configuration.ini", the
// branch file and the grids kept in settings storage.
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/tokens.h"
#include "base/url_encoding.h"
#include "config_init/configuration_init.h"
#include "config_init/plugin_interface_all.h"
#include "config_init/tesna_agent.h"
#include "config_init/tesna_version.h"
#include "conn/connection_def.h"
#include "files/whole_file.h"
#include "http/cgi_params.h"
#include "json/json_path.h"
#include "log/fmt_dbg.h"
#include "os/network_interfaces.h"
#include "os/platform_identity.h"
#include "os/system_names.h"
#include "runtime/notify_sink.h"
#include "settings/config_listing.h"
#include "signed/sectioned_key_value_file.h"

namespace qor_tesna {

namespace {

using string_map = configuration_init::string_map;

// The services under which a grid may keep its relay address and ports;
// lookups try them in this order and take the first non-empty value.
constexpr std::array<const char*, 3> k_services = {"Qor Tesna", "Qor Perlind", "API"};

// Stands in for an empty port list. It holds both "80" and "443", so polish_connect_options sets
// both flags for it.
const char* const k_default_ports = "7615,443,80";

std::string address_key(const std::string& service) { return service + "::address"; }
std::string ports_key(const std::string& service) { return service + "::ports"; }

// A grid name as one path component of the tree.
std::string grid_entry(const std::string& grid_name) {
  return "grids." + vopa::urlencode(grid_name, vopa::urlencode_strict, true);
}

// The value at key, "" when absent; never inserts.
std::string value_of(const string_map& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The set drops duplicates and sorts as text, not by number: "80,7615,443,80" becomes "443",
// "7615", "80".
std::set<std::string> port_tokens(const std::string& ports) {
  std::vector<std::string> pieces;
  tokenize(&pieces, ports, ";, ");
  return {pieces.begin(), pieces.end()};
}

vopa::connection_def stored_grid(riro::StorageLocation location, const std::string& name) {
  vopa::connection_def grid(location);
  grid.grid_conf = name;
  return grid;
}

std::vector<std::string> stored_grid_names(riro::StorageLocation location) {
  std::vector<std::string> names;
  riro::list_config_keys_ex(location, "Grid", names);
  return names;
}

}  // namespace

configuration_init::configuration_init(vopa::refc_obj<configuration_i> tree) : m_tree(std::move(tree)) {
  init();
}

void configuration_init::init() {
  // The platform entry doubles as the mark that the block is filled, so a second loader on the
  // same tree leaves the facts alone.
  if (!m_tree->get("platform_info.platform").empty()) return;
  const string_map info = {
      {"platform", vopa::platform()},
      {"flavor", vopa::os_flavor()},
      {"os_version", vopa::os_version()},
      {"os_arch", vopa::os_arch()},
      {"product", "Qor Tesna"},
      {"version", tesna_version()},
      {"agent", tesna_agent()},
      {"mac_address", join_tokens(",", vopa::get_nifs_hw())},
      {"plugin_interface", plugin_interface_all()},
  };
  m_tree->set_map("platform_info", info);
  vopa::fmt_dbg log("configuration");
  for (const auto& [key, value] : info) log.fmt_verbose("  %1% : %2%", key, value);
}

void configuration_init::read_conf(const std::string& path) {
  vopa::fmt_dbg("configuration_init").fmt_verbose("reading %1%", path);
  std::map<std::string, string_map> sections;
  bool loaded = false;
  // The flag is set as the last step, so it stays false when the load leaves by an exception, even
  // if sections was partly filled by then.
  vopa::notify_sink("configuration_init", [&] {
    vopa::kvs_load_file(path, sections);
    loaded = true;
  });
  // A file that fails half-way counts as missing: none of it is used.
  if (!loaded) sections.clear();

  // Indexing creates an empty section when the file has none, so the code below needs no separate
  // case for it.
  string_map section = std::move(sections["QorTesna"]);
  // The grid name becomes a storage key; an absent one stays empty (no grid).
  std::string& grid_conf = section["grid_conf"];
  // grid_conf refers into section, so the name published below is the one fix_reg_conf leaves
  // here. The reference survives the later inserts and erases of other keys in the map.
  if (!grid_conf.empty()) vopa::connection_def::fix_reg_conf(grid_conf);
  // Published before the port handling below, so "config" keeps the ports as the file gave them;
  // the reworked list goes to settings storage only.
  m_tree->set_map("config", section);

  static const std::array<std::pair<const char*, const char*>, 3> copies = {{
      {"language", "platform_info.language"},
      {"DisableTopMostWindow", "options.DisableTopMostWindow"},
      {"customization", "options.customization"},
  }};
  // A value already in the tree wins over the one from the file.
  for (const auto& [source, target] : copies) {
    const auto it = section.find(source);
    if (it != section.end() && m_tree->get(target).empty()) m_tree->set(target, it->second);
  }

  const std::string grid_id = value_of(section, "grid_id");
  const std::string connect = value_of(section, "connect");
  // A grid is registered only when name, id and address are all present; otherwise the work ends
  // with "config" and the copies above.
  if (grid_conf.empty() || grid_id.empty() || connect.empty()) return;

  if (!value_of(section, "tcp_ports").empty()) {
    section["httpt_port"] = section["tcp_ports"];
    section.erase("http");
    section.erase("https");
  } else {
    // Here the flags decide about 80 and 443, and must be folded into the list before
    // polish_connect_options derives them anew from it. With "httpt_port" "7615,443", "http" "1"
    // and no "https", the list becomes "7615,80".
    unpolish_connect_options_ports(section);
  }
  polish_connect_options(section);

  const std::string entry = grid_entry(grid_conf);
  m_tree->set(entry + ".grid_conf", grid_conf);
  m_tree->set(entry + ".grid_id", grid_id);
  m_tree->set(entry + ".address", connect);
  m_tree->set(entry + ".service", "Qor Tesna");
  // grid_read writes the same keys when it later publishes a stored grid of this name, so the type
  // can change to "user" or "system".
  m_tree->set(entry + ".type", "config");

  const vopa::connection_def grid = stored_grid(riro::CurrentUser, grid_conf);
  // A grid the user already has keeps its id, and below only an empty address or port list is
  // filled from the file.
  if (!grid.exists()) {
    grid.set_grid_setting("grid_id", grid_id);
    grid.set_grid_setting(address_key("Qor Tesna"), connect);
  }
  if (grid.get_grid_setting(address_key("Qor Tesna")).empty())
    grid.set_grid_setting(address_key("Qor Tesna"), connect);
  if (grid.get_grid_setting(ports_key("Qor Tesna")).empty())
    grid.set_grid_setting(ports_key("Qor Tesna"), section["httpt_port"]);
}

void configuration_init::read_branch(const std::string& path) {
  std::string text;
  bool loaded = false;
  vopa::notify_sink("configuration_init", [&] {
    vopa::get_file(text, path);
    loaded = true;
  });
  if (!loaded) return;
  // The line end that closes the file is not part of the last value.
  riro::chomp(text);
  vopa::cgi_param_map pairs;
  vopa::unpack_search_params(pairs, text);
  // Each pair is one member: a name that would add path levels or array
  // items is not one.
  vopa::fmt_dbg log("configuration_init");
  // erase returns the next position, so the loop steps forward itself only past a pair it keeps.
  for (auto it = pairs.begin(); it != pairs.end();) {
    if (qorjson::is_plain_key(it->first)) {
      ++it;
    } else {
      log.fmt_verbose("branch: skipping key %1%", it->first);
      it = pairs.erase(it);
    }
  }
  m_tree->append("platform_info", pairs);
  m_tree->append("branch", pairs);
}

void configuration_init::grid_read() {
  // Both passes share these sets, and user storage goes first, so a user's grid hides a system
  // grid with the same id or encoded name.
  std::set<std::string> seen_names;
  std::set<std::string> seen_ids;
  grid_read_(riro::CurrentUser, seen_names, seen_ids);
  grid_read_(riro::LocalMachine, seen_names, seen_ids);
}

void configuration_init::grid_read_(riro::StorageLocation location, std::set<std::string>& seen_names,
                                    std::set<std::string>& seen_ids) {
  for (const std::string& name : stored_grid_names(location)) {
    if (name.empty()) continue;
    const vopa::connection_def grid = stored_grid(location, name);
    const std::string grid_id = grid.get_grid_id();
    if (grid_id.empty() || seen_ids.count(grid_id)) continue;
    const std::string entry = grid_entry(name);
    if (seen_names.count(entry)) continue;

    std::string address;
    std::string service;
    for (const char* candidate : k_services) {
      address = grid.get_grid_setting(address_key(candidate));
      if (!address.empty()) {
        service = candidate;
        break;
      }
    }
    if (address.empty()) continue;

    // Marked as seen only once an address is found, so a user grid without one does not hide a
    // usable system grid of the same name or id.
    seen_ids.insert(grid_id);
    seen_names.insert(entry);
    m_tree->set(entry + ".grid_conf", name);
    m_tree->set(entry + ".address", address);
    m_tree->set(entry + ".grid_id", grid_id);
    m_tree->set(entry + ".type", location == riro::CurrentUser ? "user" : "system");
    m_tree->set(entry + ".service", service);
  }
}

bool configuration_init::grid_connect_params(const std::string& grid_name, const std::string& service,
                                             string_map& params) {
  // An empty name names no stored grid.
  if (grid_name.empty()) return false;
  vopa::connection_def grid = stored_grid(riro::CurrentUser, grid_name);
  if (!grid.exists()) {
    grid.location = riro::LocalMachine;
    if (!grid.exists()) return false;
  }

  // Replaces whatever the caller passed in, and only after the grid is known to exist, which keeps
  // params untouched on a false return.
  params = configuration_simple("config")->get_map("app_on.load.connect");

  // The requested service is asked first; the fixed list in the loop serves only when it has no
  // address.
  std::string address = grid.get_grid_setting(address_key(service));
  std::string found = address.empty() ? std::string() : service;
  std::string ports;
  // Runs at most twice: a user grid without an address gets a second round in system storage, and
  // a system grid without one throws. Ports found in the first round are kept, so they can be
  // joined with an address from the second.
  for (;;) {
    for (const char* candidate : k_services) {
      if (!address.empty()) break;
      address = grid.get_grid_setting(address_key(candidate));
      if (!address.empty()) found = candidate;
    }
    for (const char* candidate : k_services) {
      if (!ports.empty()) break;
      ports = grid.get_grid_setting(ports_key(candidate));
    }
    if (!address.empty()) break;
    if (grid.location == riro::LocalMachine) {
      vopa::exception failure = vopa::exception::function("grid_connect_params");
      failure.stream() << " no relay address for " << grid_name;
      throw failure;
    }
    grid.location = riro::LocalMachine;
  }

  // An empty "connect" from the command line names no relay either.
  if (value_of(params, "connect").empty()) {
    params["connect"] = address;
    found = service;
  }
  // A port list from the command line is kept over the stored one. With neither,
  // polish_connect_options fills in the default.
  if (params.find("httpt_port") == params.end() && !ports.empty()) params["httpt_port"] = ports;
  polish_connect_options(params);
  if (found != service) params["query_address"] = service;
  return true;
}

std::string configuration_init::grid_conf_from_address(const std::string& address,
                                                       const std::string& ports) {
  // Grids without an address under some service must not match an empty one.
  if (address.empty()) return {};
  for (const riro::StorageLocation location : {riro::CurrentUser, riro::LocalMachine}) {
    for (const std::string& name : stored_grid_names(location)) {
      if (name.empty()) continue;
      const vopa::connection_def grid = stored_grid(location, name);
      if (grid.get_grid_id().empty()) continue;
      for (const char* service : k_services) {
        if (grid.get_grid_setting(address_key(service)) != address) continue;
        const std::string stored_ports = grid.get_grid_setting(ports_key(service));
        // An empty list on either side matches any ports. Two filled lists are compared as text,
        // so "443,80" does not match "80,443".
        if (stored_ports.empty() || ports.empty() || stored_ports == ports) return name;
      }
    }
  }
  return {};
}

// The port list is the authority here: "7615,443" sets "https" to "1" and removes "http", whatever
// the flags said before. A caller whose flags should count must run unpolish_connect_options_ports
// first, as read_conf does.
void configuration_init::polish_connect_options(string_map& options) {
  std::string& ports = options["httpt_port"];
  ports = riro::trim("\t\n\r ", ports);
  if (ports.empty()) ports = k_default_ports;
  const std::set<std::string> tokens = port_tokens(ports);
  if (tokens.count("80"))
    options["http"] = "1";
  else
    options.erase("http");
  if (tokens.count("443"))
    options["https"] = "1";
  else
    options.erase("https");
  options["original"] = value_of(options, "connect");
}

// Any non-empty flag text counts as set. The other ports come first in text order, then "80", then
// "443"; an empty list starts from the default, so without flags it becomes "7615".
void configuration_init::unpolish_connect_options_ports(string_map& options) {
  std::string& ports = options["httpt_port"];
  if (ports.empty()) ports = k_default_ports;
  std::set<std::string> tokens = port_tokens(ports);
  tokens.erase("80");
  tokens.erase("443");
  // An empty piece would otherwise become an empty item in the joined list.
  tokens.erase("");
  std::vector<std::string> rebuilt(tokens.begin(), tokens.end());
  if (!value_of(options, "http").empty()) rebuilt.emplace_back("80");
  if (!value_of(options, "https").empty()) rebuilt.emplace_back("443");
  ports = join_tokens(",", rebuilt);
}

void configuration_init::set(const std::string& key, const std::string& text) { m_tree->set(key, text); }

std::string configuration_init::get(const std::string& key) { return m_tree->get(key); }

}  // namespace qor_tesna
