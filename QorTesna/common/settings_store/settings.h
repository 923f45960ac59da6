#pragma once

#include <array>
#include <string>

#include "config/configuration.h"
#include "json/element.h"
#include "plugin_abi/settings_origin.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {

struct schema_item;
struct settings_store;

// A view onto the layered settings store. A setting is addressed by its
// full key, owner + "." + item key, as its owner registered it; its value
// may live at nine origins (plugin_abi::settings_origin), and the view
// holds one path per origin. Origins 0 to 3, 6, 7 and 8 live in the
// configuration tree at path + full key; origins 4 and 5 in the system and
// user settings storage at path + full key with its dots as backslashes,
// connect options among them in the stored connect option sets. An empty
// path switches its origin off for the view.
//
// startup must run first; before it every operation refuses. Any thread
// may read and write through a view once its paths are loaded: the paths
// are written only while the view is set up.
class settings : public vopa::refc_obj_class {
 public:
  static constexpr int origin_count = 9;

  // Starts the store over the configuration tree rooted at root (the tree's
  // root): the schema registry, the connect options cache and the default
  // table of paths, published at "config.settings.paths" and
  // "settings.paths". Once per process; a second call is refused.
  static void startup(vopa::refc_obj<configuration_i> root);

  // Replaces one entry of the node's "settings.paths". The node must hold
  // the nine paths already and origin must be 0 to 8; otherwise nothing
  // changes and false comes back. Views that loaded their paths keep them.
  static bool path_set(const vopa::refc_obj<configuration_i>& node,
                       plugin_abi::settings_origin origin, const std::string& path);

  // Registers the classes "settings", "features" and "connect_options" of
  // an owner's info, in this order.
  static void schema_add(const char* owner, const qorjson::element& info);
  // Registers one class: each accepted item is published at
  // "settings.schema." + full key and its default written at origin 0.
  // Refused items are logged and leave the others alone; the first
  // registration of a key stays.
  static void schema_add(const char* owner, const qorjson::element& info,
                         const std::string& class_name);

  // A view with nine empty paths.
  explicit settings(std::string owner);

  // Loads the paths from owner + ".settings.paths", walking up the owner's
  // dotted path until a node holds them; the owner becomes that node.
  void paths_load();
  void paths_clear();

  // The value of the key at origin, or with origin -1 from the most
  // specific origin that holds one (the origin found is written back).
  // value is defined only when true comes back. The text form gives the
  // value's text (to_text).
  bool get(const std::string& key, qorjson::element& value,
           plugin_abi::settings_origin& origin) const;
  bool get(const std::string& key, std::string& value, plugin_abi::settings_origin& origin) const;

  // Writes the value at origin (-1: the running session when the view has
  // one, else the user's storage, else the defaults) and announces the
  // change; true when it was written.
  bool set(const std::string& key, const qorjson::element& value,
           plugin_abi::settings_origin origin) const;
  bool set(const std::string& key, const std::string& value,
           plugin_abi::settings_origin origin) const;

  // Removes the key's value at origin (resolved as for set) and announces
  // the change; true for any registered key and origin, whether or not
  // anything was there.
  bool erase(const std::string& key, plugin_abi::settings_origin origin) const;

  const std::string& owner() const { return m_owner; }
  const std::string& path(int origin) const { return m_paths.at(origin); }

 private:
  const schema_item* item_of(const settings_store& store, const std::string& key, int origin) const;
  bool read_at(const settings_store& store, const schema_item& item, const std::string& key,
               int origin, qorjson::element& value) const;
  bool write_at(settings_store& store, const schema_item& item, const std::string& key,
                const qorjson::element& value, int origin) const;
  int write_origin(int origin) const;

  std::array<std::string, origin_count> m_paths;
  std::string m_owner;
};

}  // namespace qor_tesna
