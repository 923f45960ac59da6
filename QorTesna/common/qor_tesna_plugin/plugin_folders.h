#pragma once

#include <string>

namespace qor_tesna {

// The three folders plug-in files live in. One process-wide value; the
// host's start-up or a test may set it, an empty field keeps its default.
struct plugin_folders {
  // Per-instance working folder: packages unpacked by this process.
  std::string instance;
  // Cached package copies: ${XDG_CACHE_HOME:-~/.cache}/qortesna/plugins.
  std::string cache;
  // Shipped packages, installed plug-ins (one folder per full name),
  // "plugins.map" and "plugins.info": <prefix>/share/qortesna/plugins when
  // installed, the build tree's resource folder otherwise.
  std::string resource;

  // The defaults, looked up now.
  static plugin_folders defaults();
};

// The folders in use: each field set, or its default. No trailing "/".
plugin_folders get_plugin_folders();
// Replaces the folders in use; empty fields fall back to their defaults.
void set_plugin_folders(const plugin_folders& folders);

// The cache folder, created (mode 0700) when missing; its path is returned
// even when making it failed.
std::string get_loc_plugins();
// The resource folder.
std::string get_loc_plugins_resource();
// The per-instance working folder.
std::string get_loc_plugins_instance();

}  // namespace qor_tesna
