#pragma once

#include <string>

#include "settings/storage_location.h"

namespace riro {

// The settings store: small named values, one file per key below the
// location's folder (settings/config_paths.h), with a volatile layer in
// memory in front of the files. Any thread may call these; two writers of
// one key are not ordered against each other.
//
// Files are written private to the user (0600, in folders made 0700) and
// replaced atomically: a reader, or the next start after a crash or a full
// disk, finds the old value or the whole new one.

// The key's value: the volatile one when there is one (*type becomes
// Volatile), else the file's whole content (*type becomes Persistent). A
// missing or unreadable file reads as "", the same as an empty value. type
// may be null. Never throws.
std::string get_config_string_ex(StorageLocation location, const std::string& key,
                                 StorageType* type);

// Volatile: keeps value in memory and touches no file. Persistent: drops the
// key's volatile value, makes the folders on the way (a plain file in the
// way is deleted), then writes value as the file's whole content, or deletes
// the file when value is empty. When the file cannot be written the old one
// stays; for LocalMachine the value is then kept in memory instead, so this
// process still sees it. Never throws.
void set_config_string_ex(StorageLocation location, const std::string& key,
                          const std::string& value, StorageType type);

// Deletes the key's file, or its folder with every key below it. Errors are
// ignored; the volatile layer is not touched.
void delete_config_storage(StorageLocation location, const std::string& key);

// Whether a file or folder stands at the key's path; the volatile layer is
// not asked.
bool exists_config_storage(StorageLocation location, const std::string& key);

}  // namespace riro
