#pragma once

#include <map>
#include <string>
#include <vector>

#include "settings/storage_location.h"

namespace riro {

// What is stored below a key of the settings store. Only files and folders
// are looked at; the volatile layer is not. Any error ends a listing quietly
// with what it has found so far.

// Appends the decoded names of the key's sub-keys: the folders in the key's
// folder, in the order the folder lists them.
void list_config_keys_ex(StorageLocation location, const std::string& key,
                         std::vector<std::string>& names);

// Stores the content of each value directly below the key (each file in
// the key's folder) in values under its decoded name. Unreadable files are
// skipped, and so are the temporary files of interrupted writes.
void list_config_values_ex(StorageLocation location, const std::string& key,
                           std::map<std::string, std::string>& values);

}  // namespace riro
