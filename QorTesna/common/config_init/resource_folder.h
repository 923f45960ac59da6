#pragma once

#include <string>

namespace qor_tesna {

// Where the program's resource folders ("conf", "conf_static", ...) lie.
// The installed program reads them from "<install prefix>/share/qortesna/",
// a copy run from elsewhere (the build tree) from the build tree's resource
// folder; tests move them anywhere with set_resource_base.

// The sub-folder name of the resource base, ending in '/'.
std::string resource_folder(const std::string& name);

// The resource base, ending in '/'.
std::string resource_base();

// Makes folder the resource base for the whole process ('/' added when
// missing); an empty text goes back to the built-in choice.
void set_resource_base(const std::string& folder);

// Whether the running executable lies under the configured install prefix.
// False when the executable's path cannot be found.
bool is_installed_program();

// Whether path lies inside folder, compared by whole path components, so
// "/usr/local" holds "/usr/local/bin/x" but not "/usr/localx/bin/x".
bool path_lies_under(const std::string& path, const std::string& folder);

}  // namespace qor_tesna
