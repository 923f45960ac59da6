#include "settings/config_store.h"

#include <sys/stat.h>

#include <vector>

#include "base/exception.h"
#include "files/file_operations.h"
#include "files/file_queries.h"
#include "files/tree_deletion.h"
#include "files/whole_file.h"
#include "settings/config_paths.h"
#include "settings/volatile_settings.h"

namespace riro {

namespace {

// Settings may hold what the user would not show others (addresses, grid
// names), so they stay private to the user.
constexpr mode_t private_file = 0600;
constexpr mode_t private_folder = 0700;

// The folder's path as mkdir and stat want it, without a trailing '/'.
std::string without_slash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Makes one folder of a key's path; a plain file in the way is deleted
// first. Failures show up as the failed write that follows.
void make_folder(const std::string& path) {
  try {
    if (vopa::is_file(path)) vopa::delete_file(path);
  } catch (const vopa::exception&) {
    // Nothing there, or nothing that can be removed.
  }
  // Not vopa::create_directory, whose folders are readable by everyone.
  ::mkdir(path.c_str(), private_folder);
}

// Makes the location's folder and every folder above the key's file, the
// shortest first.
void make_folders(const std::string& folder, const std::vector<std::string>& components) {
  std::string path = without_slash(folder);
  make_folder(path);
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    path += '/';
    path += components[i];
    make_folder(path);
  }
}

// Writes the file; false when it could not be written.
bool write_setting(const std::string& path, const std::string& value) {
  try {
    vopa::put_file(path, value, private_file);
    return true;
  } catch (const vopa::exception&) {
    return false;
  }
}

void delete_setting(const std::string& path) {
  try {
    vopa::delete_file(path);
  } catch (const vopa::exception&) {
    // Already gone, or a folder of sub-keys: nothing to delete.
  }
}

}  // namespace

std::string get_config_string_ex(StorageLocation location, const std::string& key,
                                 StorageType* type) {
  const std::string folder = get_config_dir_ex(location);
  // Joined also where the location has no folder, so that its volatile
  // values still have names of their own.
  const std::string path = join_config_path(folder, config_key_components(key));
  std::string value;
  if (find_volatile_setting(path, &value)) {
    if (type) *type = Volatile;
    return value;
  }
  if (type) *type = Persistent;
  if (folder.empty()) return "";
  try {
    vopa::get_file(value, path);
  } catch (const vopa::exception&) {
    return "";
  }
  return value;
}

void set_config_string_ex(StorageLocation location, const std::string& key,
                          const std::string& value, StorageType type) {
  const std::string folder = get_config_dir_ex(location);
  const std::vector<std::string> components = config_key_components(key);
  const std::string path = join_config_path(folder, components);
  if (type == Volatile) {
    set_volatile_setting(path, value);
    return;
  }

  if (!folder.empty()) make_folders(folder, components);
  erase_volatile_setting(path);
  if (value.empty()) {
    if (!folder.empty()) delete_setting(path);
    return;
  }
  // The new file replaces the old one in a single rename, so a failed or
  // interrupted write leaves the old value in place.
  const bool written = !folder.empty() && write_setting(path, value);
  if (!written && location == LocalMachine) set_volatile_setting(path, value);
}

void delete_config_storage(StorageLocation location, const std::string& key) {
  const std::string path = get_config_dir_ex(location, key);
  if (path.empty()) return;
  try {
    vopa::delete_recursive(path);
  } catch (const vopa::exception&) {
    // Missing already, or partly removed: both are as good as it gets.
  }
}

bool exists_config_storage(StorageLocation location, const std::string& key) {
  const std::string path = get_config_dir_ex(location, key);
  return !path.empty() && vopa::file_exists(path);
}

}  // namespace riro
