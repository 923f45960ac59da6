#pragma once

#include <string>

#include "settings/storage_location.h"

namespace riro {

// Secret values of the settings store, kept in the user's keychain
// (settings/secret_backend.h) as items named by a service and an account:
// the service given, or "Kestrovan" when it is empty, and the key as it is.
// The location is accepted for symmetry with the other settings and not
// used: both locations address the same keychain.
//
// Keychain failures are logged under "secure_storage" with the keychain's
// reason and give "" or false; only an empty key throws (vopa::exception
// in its function form, named after the call). The calls run on the
// caller's thread and may wait for the keychain up to its time limit.

std::string get_secure_value(StorageLocation location, const std::string& key,
                             const std::string& service = "");

// Stores value; an empty value deletes the item.
void set_secure_value(StorageLocation location, const std::string& key, const std::string& value,
                      const std::string& service = "");

// Deletes the item, whatever its value; false when there is none or it
// could not be deleted.
bool delete_secure_value(StorageLocation location, const std::string& key,
                         const std::string& service = "");

// True when the item exists and its value is not empty.
bool exists_secure_value(StorageLocation location, const std::string& key,
                         const std::string& service = "");

}  // namespace riro
