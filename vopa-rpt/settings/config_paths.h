#pragma once

#include <string>
#include <vector>

#include "settings/storage_location.h"

namespace riro {

// Where the settings store keeps its files: one file per key, below the
// folder of the key's location.

// The location's folder, ending in '/': "/etc/kestrovan/" for LocalMachine;
// for CurrentUser the home folder followed by "/.kestrovan/", the home folder
// being HOME when that is an absolute path, else the user's entry in the
// password database. "" for any other location, and for CurrentUser when
// neither gives an absolute folder: such a location keeps no files.
std::string get_config_dir_ex(StorageLocation location);

// The file of a key: the location's folder followed by the key's encoded
// components joined by '/' (config_key_components), e.g. the key
// "grid\\a b/c.d" of a user whose home is /home/x gives
// "/home/x/.kestrovan/grid/a+b/c%2ed". "" when the location has no folder.
std::string get_config_dir_ex(StorageLocation location, const std::string& key);

// The components of a key: it is cut at every '\\' and '/', empty pieces
// are dropped (a key without any piece becomes "_"), and each piece is
// percent-encoded with only letters, digits and '_' left as they are and a
// space written as '+'. No component can therefore be "." or "..", hold a
// '/', or hold a '.' at all.
std::vector<std::string> config_key_components(const std::string& key);

// The folder followed by the components joined by '/'.
std::string join_config_path(const std::string& folder, const std::vector<std::string>& components);

// Puts both locations' folders elsewhere for the whole process, so that
// tests (which may run as root) never touch /etc/kestrovan/ or the real home
// folder: system_dir replaces "/etc/kestrovan/" and user_dir replaces the
// user's "<home>/.kestrovan/"; a '/' is added to each when missing. An empty
// text puts that location's standard folder back.
void set_config_dirs(const std::string& system_dir, const std::string& user_dir);

}  // namespace riro
