#pragma once

#include <string>

#include "files/lock_directory.h"

namespace vopa {

// The per-instance working folder: the first numbered folder 1 to 1000
// below base whose lock file "writeacc.dat" this process can take. A taken
// folder is marked with an empty "remove.dir"; a folder found with that
// marker but no holder belongs to an instance that has ended, and everything
// in it is deleted before it is taken. Destruction releases the lock file
// and leaves the marker, so the next instance on that number starts empty.
//
// Other users must not be able to steer our work through links or folders
// of theirs, so base has to be a private folder of ours (created with mode
// 0700 when missing, not a link, owned by us, writable by no one else; the
// per-user base of platform::user_temp_dir() is one), and a numbered folder
// is used only when it is a directory of ours with mode 0700 and not a
// link. Anything else is passed over and left as it is.
//
// The constructor never throws; locked() is false when no folder was taken.
class lock_instance : public lock_directory {
 public:
  explicit lock_instance(const std::string& base);

  // The number of the folder held, 0 when none.
  int number() const { return m_number; }

  static constexpr int max_instances = 1000;
  static constexpr const char* marker_name = "remove.dir";

 private:
  int m_number = 0;
};

}  // namespace vopa
