#pragma once

#include <map>
#include <string>

#include "settings/storage_location.h"

namespace vopa {

// The program's handle on one relay grid: its identity and where its
// settings live in the settings store. A grid's settings are kept under the
// key path "Grid\" followed by its configuration name; one setting is that
// path, a backslash and the setting's name, at the definition's location.
// A user's part of a grid lives below the grid's path, "\Users\" and the
// user's configuration name. Used by one thread at a time.
class connection_def {
 public:
  // The map form: "grid_conf" (configuration name), "user_conf" (the user's
  // configuration name, read for CurrentUser only), "grid_id" and
  // "tv_protocol" (the relay protocol value).
  using map = std::map<std::string, std::string>;

  // A definition of the grid "tmp" (and, at CurrentUser, the user "tmp").
  explicit connection_def(riro::StorageLocation location);
  // location, then init(definition).
  connection_def(const map& definition, riro::StorageLocation location);
  // location, then init with the grid id, configuration name and relay
  // protocol value.
  connection_def(const std::string& grid_id, const std::string& grid_name,
                 const std::string& tv_protocol, riro::StorageLocation location);
  virtual ~connection_def() = default;

  // Takes the names from the map, normalised by fix_reg_conf (user_conf only
  // at CurrentUser; at LocalMachine it stays as it is), then stores the
  // map's non-empty "grid_id" and "tv_protocol" where the grid has none yet:
  // the first definition of a grid fixes them.
  virtual void init(const map& definition);

  // The grid's "address" setting, "" when none.
  virtual std::string get_address() const;

  // Makes name safe as one component of a key path, in place: every byte
  // other than an ASCII letter, digit, '-' or '.' becomes a blank; runs of
  // blanks shrink to one; a blank before a '.' goes; leading and trailing
  // dots and blanks go; an empty result becomes "tmp". "My Grid!" gives
  // "My Grid", "a . b" gives "a. b", ".hidden." gives "hidden". A normalised
  // name comes back unchanged.
  static void fix_reg_conf(std::string& name);

  // "Grid\" followed by grid_conf. Throws vopa::exception "get_grid_conf"
  // when grid_conf is empty; so do all calls below but get_user_conf's
  // refusal.
  std::string get_grid_conf() const;

  // The grid's setting name as stored, "" when it is not set.
  std::string get_grid_setting(const std::string& name) const;
  // Stores the setting in the settings files; an empty value deletes it.
  void set_grid_setting(const std::string& name, const std::string& value) const;
  // Whether anything was ever stored for the grid.
  bool exists() const;

  // get_grid_conf, "\Users\" and user_conf. Throws vopa::exception
  // "get_user_conf" unless the location is CurrentUser and user_conf is set.
  std::string get_user_conf() const;

  std::string get_grid_id() const;      // the "grid_id" setting
  std::string get_tv_protocol() const;  // the "tv_protocol" setting

  riro::StorageLocation location;
  // The grid's configuration name, one component of the key path; callers
  // may set it directly.
  std::string grid_conf;
  // The user's configuration name within the grid; CurrentUser only.
  std::string user_conf;
};

}  // namespace vopa
