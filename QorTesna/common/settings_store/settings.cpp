/*
 * Reads and writes typed settings that may live in several places, called origins: the
 * configuration tree, the stored settings, the connect options and the command line. One
 * settings_store, published once by startup, holds what all settings objects share, and operations
 * on settings fail before that. schema_add registers items and writes their defaults; get, set and
 * erase accept only registered keys. Each settings object has a table with one path per origin,
 * filled by paths_load, and read_at and write_at choose the storage by origin, treating an empty
 * path as an origin that is switched off.
 */
#include "settings_store/settings.h"

#include <atomic>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "host_hooks/host_hooks.h"
#include "json/dom.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "settings/config_store.h"
#include "settings_store/settings_store.h"
#include "settings_store/stored_setting.h"
#include "settings_store/value_type.h"

namespace qor_tesna {
namespace {

constexpr const char* area = "settings";

std::atomic<settings_store*> g_store{nullptr};

void log_line(const std::string& text) { vopa::errlog(area).log(0, text); }

// Where each origin lives until a node says otherwise: the schema's
// defaults, the configuration file, the stored settings and the command
// line; grids, the running session and its features have no place yet.
const std::array<std::string, settings::origin_count>& default_paths() {
  // Keys are appended to tree paths as they are, so such a path ends in its own dot:
  // "settings.defaults." and "a.b" give "settings.defaults.a.b".
  static const std::array<std::string, settings::origin_count> paths = {
      "settings.defaults.", "config.conf_ini.", "",  "", "Qor Tesna\\", "Qor Tesna\\",
      "config.app_on.",     "",                 ""};
  return paths;
}

riro::StorageLocation location_of(int origin) {
  return origin == plugin_abi::RegistryLocalMachine ? riro::LocalMachine : riro::CurrentUser;
}

// For these origins the value sits at path + key and can be read, written and erased there. The
// command line and the session's features have their own branches in read_at and are not written.
bool in_tree(int origin) {
  return origin == plugin_abi::Binary || origin == plugin_abi::ConfigurationIni ||
         origin == plugin_abi::GridUser || origin == plugin_abi::GridSession ||
         origin == plugin_abi::RunningSession;
}

// The text of a string or byte-buffer element; "" for any other kind.
std::string text_of(const qorjson::element& value) {
  if (const std::string* text = value.c_string()) return *text;
  if (const vopa::netbuf* bytes = value.c_netbuf()) return bytes->to_string();
  return "";
}

// Tells the rest of the program, through the host's named callbacks.
void changed_notify(const std::string& key) {
  plugin_abi::init_ifc* init = plugin_abi::g_init_ifc;
  if (!init) return;
  const std::string name = "settings.changed." + key;
  const vopa::netbuf empty;
  init->callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&empty));
}

// The store for an operation, or null (logged) before the start-up.
settings_store* started_store() {
  settings_store* store = g_store.load();
  if (!store) log_line("settings store not started");
  return store;
}

}  // namespace

settings_store* process_settings_store() { return g_store.load(); }

void settings::startup(vopa::refc_obj<configuration_i> root) {
  static std::atomic<bool> started{false};
  // The null test comes first, so a call without a tree does not use up the one start-up and a
  // later call with a tree still succeeds.
  if (!root || started.exchange(true)) {
    log_line("settings store already started or given no tree, start-up refused");
    return;
  }
  auto* store = new settings_store;  // lives until the process ends
  store->tree = std::move(root);
  store->global = vopa::refc_obj<settings>(new settings(""));
  store->connect_options.reload();
  // Set directly, since paths_load needs the published store, which does not exist yet.
  store->global->m_paths = default_paths();
  const std::vector<std::string> table(default_paths().begin(), default_paths().end());
  store->tree->set_vector("config.settings.paths", table);
  store->tree->set_vector("settings.paths", table);
  // Published last, so a thread that finds the pointer set also finds the tree, the global object
  // and the loaded connect options.
  g_store.store(store);
}

// Replaces one entry of the node's path table and writes the whole table back. Settings objects
// hold their own copy, so an existing one sees the new path only after its next paths_load.
bool settings::path_set(const vopa::refc_obj<configuration_i>& node,
                        plugin_abi::settings_origin origin, const std::string& path) {
  if (origin < 0 || origin >= origin_count) {
    log_line(vopa::format("path_set refused: origin %1%", static_cast<int>(origin)));
    return false;
  }
  std::vector<std::string> paths = node->get_vector("settings.paths");
  if (paths.size() < origin_count) {
    log_line(vopa::format("path_set refused: %1% holds %2% paths", node->full_path("settings.paths"),
                          paths.size()));
    return false;
  }
  paths[origin] = path;
  node->set_vector("settings.paths", paths);
  return true;
}

void settings::schema_add(const char* owner, const qorjson::element& info) {
  // The order matters for a key listed under two classes: once its "settings" definition is
  // accepted, the one under "connect_options" is refused as already registered.
  for (const char* class_name : {"settings", "features", "connect_options"})
    schema_add(owner, info, class_name);
}

void settings::schema_add(const char* owner, const qorjson::element& info,
                          const std::string& class_name) {
  settings_store* store = started_store();
  if (!store || !owner) return;
  const qorjson::element* items = info.c_get(class_name);
  if (!items || !items->c_object()) return;
  for (const auto& [key, definition] : *items->c_object()) {
    std::optional<schema_definition> read = store->registry.read(owner, key, class_name, definition);
    if (!read) continue;
    const std::string full_key = std::string(owner) + "." + key;
    store->tree->set_element("settings.schema." + full_key, read->published);
    // Goes through write_at with the item just read, because the registry does not know the key
    // yet. Inserting comes last, so a key is found only after its definition and default were
    // handled, and the item is moved from only then.
    store->global->write_at(*store, read->item, full_key,
                            from_text(read->item.type, read->default_text), plugin_abi::Binary);
    store->registry.insert(full_key, std::move(read->item));
  }
}

settings::settings(std::string owner) : m_owner(std::move(owner)) {}

// Looks for a path table at the owner and then at each shorter prefix: "a.b.c", "a.b", "a". The
// paths stay empty when none is found. m_owner ends as the node where the search stopped, and a
// later call starts from there.
void settings::paths_load() {
  paths_clear();
  settings_store* store = started_store();
  if (!store) return;
  std::string owner = m_owner;
  for (;;) {
    qorjson::element found;
    if (store->tree->get_element(qorjson::prefix_path(owner, "settings.paths"), found)) {
      // A short list leaves the remaining origins empty, and an entry that is not text becomes
      // empty too. An element that is no array still ends the search, with no paths taken.
      if (const qorjson::element::array_type* list = found.c_array())
        for (std::size_t i = 0; i < list->size() && i < m_paths.size(); ++i) m_paths[i] = text_of((*list)[i]);
      break;
    }
    // A node without paths of its own uses those of the node above it; an
    // owner without a dot tries only itself, never the root's table.
    const std::size_t dot = owner.rfind('.');
    if (dot == std::string::npos) break;
    owner.erase(dot);
    if (owner.empty()) break;
  }
  m_owner = owner;
  log_line(vopa::format("using paths root: %1%", m_owner));
}

void settings::paths_clear() {
  for (std::string& path : m_paths) path.clear();
}

// The registry refuses an origin outside -1 to 8, which keeps the later indexing of m_paths within
// the table. An empty key is refused without a log line.
const schema_item* settings::item_of(const settings_store& store, const std::string& key,
                                     int origin) const {
  if (key.empty()) return nullptr;
  return store.registry.find(key, origin, true);
}

// origin goes in as the place to read, or as DefaultValue to search; after a successful search it
// names the place where the value was found, and otherwise it is unchanged.
bool settings::get(const std::string& key, qorjson::element& value,
                   plugin_abi::settings_origin& origin) const {
  settings_store* store = started_store();
  if (!store) return false;
  const schema_item* item = item_of(*store, key, origin);
  if (!item) return false;
  if (origin != plugin_abi::DefaultValue) return read_at(*store, *item, key, origin, value);
  // The most specific origin first; features come from the session's
  // features and never from the stored settings.
  for (int at = item->features ? plugin_abi::FeaturesSession : plugin_abi::RunningSession; at >= 0; --at) {
    if (read_at(*store, *item, key, at, value)) {
      origin = static_cast<plugin_abi::settings_origin>(at);
      return true;
    }
  }
  return false;
}

bool settings::get(const std::string& key, std::string& value,
                   plugin_abi::settings_origin& origin) const {
  settings_store* store = started_store();
  if (!store) return false;
  qorjson::element found;
  if (!get(key, found, origin)) return false;
  // get found the item, so it is there.
  value = to_text(store->registry.find(key, plugin_abi::DefaultValue, false)->type, found);
  return true;
}

bool settings::set(const std::string& key, const qorjson::element& value,
                   plugin_abi::settings_origin origin) const {
  settings_store* store = started_store();
  if (!store) return false;
  const schema_item* item = item_of(*store, key, origin);
  if (!item) return false;
  // The store does not refuse items marked read-only: the user interface
  // enforces the mark it publishes.
  if (!write_at(*store, *item, key, value, write_origin(origin))) return false;
  changed_notify(key);
  return true;
}

bool settings::set(const std::string& key, const std::string& value,
                   plugin_abi::settings_origin origin) const {
  settings_store* store = started_store();
  if (!store) return false;
  const schema_item* item = item_of(*store, key, origin);
  if (!item) return false;
  return set(key, from_text(item->type, value), origin);
}

bool settings::erase(const std::string& key, plugin_abi::settings_origin origin) const {
  settings_store* store = started_store();
  if (!store) return false;
  const schema_item* item = item_of(*store, key, origin);
  if (!item) return false;
  const int at = write_origin(origin);
  const std::string& path = m_paths[at];
  if (!path.empty()) {
    if (!item->connect_offset) {
      if (in_tree(at)) {
        store->tree->erase(path + key);
      } else if (at == plugin_abi::RegistryLocalMachine || at == plugin_abi::RegistryCurrentUser) {
        // Whether or not a file was there: nothing is stored afterwards
        // unless the folder refuses the change.
        write_persistent(location_of(at), storage_key(path, key), "");
      }
    } else if (at == plugin_abi::RegistryCurrentUser) {
      // connect_offset cuts the owner off: for "connect.x" it is 8, which leaves the name "x". The
      // empty value makes write_user drop the user's entry.
      store->connect_options.write_user(key.substr(item->connect_offset), "", "");
    }
  }
  changed_notify(key);
  return true;
}

bool settings::read_at(const settings_store& store, const schema_item& item, const std::string& key,
                       int origin, qorjson::element& value) const {
  const std::string& path = m_paths[origin];
  if (path.empty()) return false;
  // Tested before the connect-option case, so a connect option's value in the tree, such as its
  // default, is read like that of any other item.
  if (in_tree(origin)) return store.tree->get_element(path + key, value);
  if (origin == plugin_abi::RegistryLocalMachine || origin == plugin_abi::RegistryCurrentUser) {
    if (item.features) return false;
    std::string text;
    if (item.connect_offset) {
      // The path only switches the origin on or off here; the cache is asked by option name alone.
      if (!store.connect_options.find(origin == plugin_abi::RegistryLocalMachine,
                                      key.substr(item.connect_offset), text))
        return false;
    } else {
      // A stored empty text is no value.
      text = riro::get_config_string_ex(location_of(origin), storage_key(path, key), nullptr);
      if (text.empty()) return false;
    }
    value = from_text(item.type, text);
    return true;
  }
  if (origin == plugin_abi::CommandLine) {
    // The first binding the command line holds decides.
    for (const cmd_binding& binding : item.bindings) {
      qorjson::element found;
      if (!store.tree->get_element(path + binding.path, found)) continue;
      std::string text = text_of(found);
      // on_empty is filled in before the neq test. For a boolean with on_empty "yes" and neq "no",
      // an option held without text becomes "yes" and then "true", while "no" becomes "false".
      if (!binding.on_empty.empty() && text.empty()) text = binding.on_empty;
      if (item.type == value_type::boolean && !binding.neq.empty()) text = text == binding.neq ? "false" : "true";
      value = from_text(item.type, text);
      return true;
    }
    return false;
  }
  // The session's features, as the server sent them.
  qorjson::element found;
  if (!store.tree->get_element(path + key, found)) return false;
  value = normalise(item.type, found);
  return true;
}

bool settings::write_at(settings_store& store, const schema_item& item, const std::string& key,
                        const qorjson::element& value, int origin) const {
  if (value.kind() == qorjson::kind_null) return false;
  const std::string& path = m_paths[origin];
  if (path.empty()) return false;
  const qorjson::element normal = normalise(item.type, value);
  if (in_tree(origin)) {
    store.tree->set_element(path + key, normal);
    return true;
  }
  if (origin == plugin_abi::RegistryLocalMachine || origin == plugin_abi::RegistryCurrentUser) {
    if (!item.connect_offset)
      return write_persistent(location_of(origin), storage_key(path, key), to_text(item.type, normal));
    // The system's connect options are the transport's own; the user's
    // hold only what differs from the system's and from the default.
    if (origin == plugin_abi::RegistryLocalMachine || m_paths[plugin_abi::Binary].empty()) return false;
    qorjson::element default_value;
    // write_user compares against the default, so the write is refused when none can be read. Both
    // texts come from to_text with the same type and are thus compared in the same form.
    if (!store.tree->get_element(m_paths[plugin_abi::Binary] + key, default_value)) return false;
    return store.connect_options.write_user(key.substr(item.connect_offset), to_text(item.type, normal),
                                            to_text(item.type, default_value));
  }
  // The command line and the server's features are read, never written.
  return false;
}

// Picks the target of a write that names no origin; a named one passes through unchanged. With
// default_paths, where the running session has no place, the user's stored settings are chosen.
// Once a session path is loaded, the write goes to the session and leaves the stored settings
// alone.
int settings::write_origin(int origin) const {
  if (origin != plugin_abi::DefaultValue) return origin;
  if (!m_paths[plugin_abi::RunningSession].empty()) return plugin_abi::RunningSession;
  if (!m_paths[plugin_abi::RegistryCurrentUser].empty()) return plugin_abi::RegistryCurrentUser;
  return plugin_abi::Binary;
}

}  // namespace qor_tesna
