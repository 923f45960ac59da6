#pragma once

#include <string>

namespace riro {

// The volatile layer of the settings store: values kept in this process's
// memory only, each under its key's file path, guarded by the storage lock.

// Creates the storage lock and the layer if they do not exist yet. Start-up
// runs it; the layer also makes itself on first use.
void init_storage();

// The value kept for the file path; false when there is none.
bool find_volatile_setting(const std::string& path, std::string* value);
// Keeps value for the path (an empty value too).
void set_volatile_setting(const std::string& path, const std::string& value);
// Forgets the path's value.
void erase_volatile_setting(const std::string& path);

}  // namespace riro
