#include "settings/volatile_settings.h"

#include <map>

#include "runtime/rec_mutex.h"

namespace riro {

namespace {

struct volatile_layer {
  vopa::rec_mutex lock;  // the storage lock
  std::map<std::string, std::string> values;
};

volatile_layer& layer() {
  // Never freed: settings may be read until the process ends.
  static volatile_layer* made = new volatile_layer;
  return *made;
}

// Entries are named after the file so that the two locations, whose files
// differ, never share one.
std::string entry_name(const std::string& path) { return "ex_" + path; }

}  // namespace

void init_storage() { layer(); }

bool find_volatile_setting(const std::string& path, std::string* value) {
  volatile_layer& l = layer();
  vopa::rec_lock hold(l.lock);
  const auto found = l.values.find(entry_name(path));
  if (found == l.values.end()) return false;
  *value = found->second;
  return true;
}

void set_volatile_setting(const std::string& path, const std::string& value) {
  volatile_layer& l = layer();
  vopa::rec_lock hold(l.lock);
  l.values[entry_name(path)] = value;
}

void erase_volatile_setting(const std::string& path) {
  volatile_layer& l = layer();
  vopa::rec_lock hold(l.lock);
  l.values.erase(entry_name(path));
}

}  // namespace riro
