#pragma once

#include <string>

#include "settings/storage_location.h"

namespace qor_tesna {

// The system and user origins keep their values in the base runtime's
// settings storage, as persistent values.

// The storage key of a setting: the origin's path followed by the full key
// with every "." as one backslash ("Qor Tesna\" and "desktop.view_quality"
// give "Qor Tesna\desktop\view_quality").
std::string storage_key(const std::string& path, const std::string& full_key);

// Writes text as the key's persistent value (an empty text deletes it).
// True only when the file layer holds it afterwards: where the storage
// could not write the file and kept the value in memory instead, that copy
// is dropped again, so no one reads a value that is gone at the next start.
bool write_persistent(riro::StorageLocation location, const std::string& key,
                      const std::string& text);

}  // namespace qor_tesna
