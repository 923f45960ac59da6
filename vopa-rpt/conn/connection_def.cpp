/*
 * Maps a grid's configuration name to key paths and reads and writes that grid's settings through
 * the settings store. The constructors all end in init, which normalises the names before it
 * touches a setting, because each path is built from grid_conf. The object holds just the location
 * and the names; grid id and protocol are fetched from the store on each call, so two objects with
 * equal names and location see the same values.
 */
#include "conn/connection_def.h"

#include <algorithm>

#include "base/exception.h"
#include "base/tokens.h"
#include "http/auth_challenge.h"
#include "settings/config_store.h"

namespace vopa {
namespace {

const char grid_id_name[] = "grid_id";
const char tv_protocol_name[] = "tv_protocol";

// ASCII only, so that the key does not depend on the process's locale.
bool kept_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool dot_or_blank(char c) { return c == '.' || c == ' '; }

// The map's value as a normalised name.
std::string fixed_name(const connection_def::map& definition, const char* key) {
  std::string name = riro::take(definition, key);
  connection_def::fix_reg_conf(name);
  return name;
}

}  // namespace

connection_def::connection_def(riro::StorageLocation location) : connection_def(map(), location) {}

connection_def::connection_def(const map& definition, riro::StorageLocation location)
    : location(location) {
  // Inside a constructor this virtual call runs connection_def's own init, not an override in a
  // derived class.
  init(definition);
}

connection_def::connection_def(const std::string& grid_id, const std::string& grid_name,
                               const std::string& tv_protocol, riro::StorageLocation location)
    : connection_def(
          map{{grid_id_name, grid_id}, {"grid_conf", grid_name}, {tv_protocol_name, tv_protocol}},
          location) {}

void connection_def::init(const map& definition) {
  // Must precede the loop below: the setting calls throw while grid_conf is empty, and on a
  // repeated init they would address the previous grid.
  grid_conf = fixed_name(definition, "grid_conf");
  if (location == riro::CurrentUser) user_conf = fixed_name(definition, "user_conf");
  for (const char* name : {grid_id_name, tv_protocol_name}) {
    const std::string value = riro::take(definition, name);
    if (!value.empty() && get_grid_setting(name).empty()) set_grid_setting(name, value);
  }
}

std::string connection_def::get_address() const { return get_grid_setting("address"); }

void connection_def::fix_reg_conf(std::string& name) {
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !kept_in_name(c); }, ' ');
  while (replace_all(name, "  ", " ")) {
  }
  // Runs after the blanks are collapsed, so one blank at most stands before a dot; removing it
  // cannot bring two blanks together.
  while (replace_all(name, " .", ".")) {
  }
  const auto first = std::find_if_not(name.begin(), name.end(), dot_or_blank);
  name.erase(name.begin(), first);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), dot_or_blank);
  // base() points just past the last kept character. A name such as ". ." is already empty here,
  // so this erases nothing and "tmp" takes over.
  name.erase(last.base(), name.end());
  if (name.empty()) name = "tmp";
}

std::string connection_def::get_grid_conf() const {
  if (grid_conf.empty()) throw exception::function("get_grid_conf");
  return "Grid\\" + grid_conf;
}

std::string connection_def::get_grid_setting(const std::string& name) const {
  return riro::get_config_string_ex(location, get_grid_conf() + "\\" + name, nullptr);
}

void connection_def::set_grid_setting(const std::string& name, const std::string& value) const {
  riro::set_config_string_ex(location, get_grid_conf() + "\\" + name, value, riro::Persistent);
}

bool connection_def::exists() const {
  return riro::exists_config_storage(location, get_grid_conf() + "\\");
}

std::string connection_def::get_user_conf() const {
  // init leaves user_conf alone at LocalMachine; the location test also refuses a name that was
  // assigned directly.
  if (user_conf.empty() || location != riro::CurrentUser)
    throw exception::function("get_user_conf");
  return get_grid_conf() + "\\Users\\" + user_conf;
}

std::string connection_def::get_grid_id() const { return get_grid_setting(grid_id_name); }

std::string connection_def::get_tv_protocol() const { return get_grid_setting(tv_protocol_name); }

}  // namespace vopa
