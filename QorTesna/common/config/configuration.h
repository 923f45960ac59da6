#pragma once

#include <map>
#include <string>
#include <vector>

#include "json/element.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/state_notify_ifc.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {

// A view onto the one process-wide configuration document: a fixed root path
// and keys relative to it ("" is the root itself; dotted paths, "[n]"
// indexes, a trailing "[]" appends to an array). Views with the same root
// see the same data; a view holds no copy of any value. Any thread may use
// any view: every read and write holds the document's recursive lock for
// its length.
//
// Reads never fail: an absent key or a value of another kind yields "", an
// empty map or list, 0 or false.
class configuration_i : public vopa::refc_obj_class {
 public:
  using watcher = vopa_abi::refc_obj<plugin_abi::state_notify_ifc>;

  ~configuration_i() override = default;
  // Deleted on the last release.
  bool release_hook() override { return false; }

  // Copies the element at the key into `out`; false, `out` untouched, when
  // nothing is there.
  virtual bool get_element(const std::string& key, qorjson::element& out) = 0;
  // Members of an object, items of an array, else 0.
  virtual unsigned get_size(const std::string& key) = 0;
  // Replaces the value at the key by a copy of `value`; a container is
  // stored as the container itself and then each member or item, so
  // watchers of deeper keys hear of every leaf.
  virtual void set_element(const std::string& key, const qorjson::element& value) = 0;
  // Removes the key; its watchers hear the change.
  virtual void erase(const std::string& key) = 0;
  // The document path of the key below this view's root.
  virtual std::string full_path(const std::string& key) = 0;

  // Adds (add true) or removes a watcher on the key. A watcher hears every
  // change whose document path begins with the key's full path, as the rest
  // of that path: a watcher on "options" also hears "optionsX". With
  // send_current and a value at the key, the watcher hears "" at once.
  // Adding the same watcher on the same key again replaces it: the earlier
  // subscription ends, so it is called once per change. Removing needs the
  // key it was added with. Never throws.
  virtual void notify_manage(const std::string& key, const watcher& w, bool add,
                             bool send_current) = 0;
  // Forgets this view's watchers without ending their subscriptions: they
  // keep being called until removed through notify_manage.
  virtual void notify_clear() = 0;

  // The text at the key (a string or byte-buffer value), else "".
  std::string get(const std::string& key);
  void set(const std::string& key, const std::string& text);
  // The members of the object at the key whose values are text.
  std::map<std::string, std::string> get_map(const std::string& key);
  // Replaces the whole subtree at the key: members not in the map go.
  void set_map(const std::string& key, const std::map<std::string, std::string>& entries);
  // The text items of the array at the key, in order.
  std::vector<std::string> get_vector(const std::string& key);
  void set_vector(const std::string& key, const std::vector<std::string>& items);
  // Sets each entry below the prefix as a string, one change per entry in
  // key order; members already there and not in the map stay.
  void append(const std::string& prefix, const std::map<std::string, std::string>& entries);
};

// A new view at the root path. The first call creates the process-wide
// document (the program makes it during start-up, before other threads use
// the tree).
vopa::refc_obj<configuration_i> configuration_simple(const std::string& root);

}  // namespace qor_tesna
