/*
 * Builds the storage key of a setting and writes its text, then reads the key back, since the
 * write itself reports nothing here.
 */
#include "settings_store/stored_setting.h"

#include "settings/config_paths.h"
#include "settings/config_store.h"
#include "settings/volatile_settings.h"

namespace qor_tesna {

std::string storage_key(const std::string& path, const std::string& full_key) {
  std::string key = full_key;
  // Only the full key's dots change; a dot inside the path stays as it is.
  for (char& c : key)
    if (c == '.') c = '\\';
  return path + key;
}

bool write_persistent(riro::StorageLocation location, const std::string& key,
                      const std::string& text) {
  riro::set_config_string_ex(location, key, text, riro::Persistent);
  riro::StorageType kept = riro::Persistent;
  const std::string stored = riro::get_config_string_ex(location, key, &kept);
  // The value landed in memory only, so that copy goes before failure is reported.
  if (kept == riro::Volatile) {
    // The volatile layer names values by their file's path.
    riro::erase_volatile_setting(
        riro::join_config_path(riro::get_config_dir_ex(location), riro::config_key_components(key)));
    return false;
  }
  return stored == text;
}

}  // namespace qor_tesna
