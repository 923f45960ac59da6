#pragma once

namespace riro {

// Where a setting lives. Plain enumerations: the values are part of the
// callers' interfaces, and a value outside them names no folder.
enum StorageLocation {
  LocalMachine = 0,  // the system folder, "/etc/kestrovan/"
  CurrentUser = 1,   // ".kestrovan/" in the user's home folder
};

// How a setting is kept.
enum StorageType {
  Persistent = 0,  // in a file of the location's folder
  Volatile = 1,    // in this process's memory only
};

}  // namespace riro
