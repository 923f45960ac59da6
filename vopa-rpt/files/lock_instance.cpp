#include "files/lock_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/exception.h"
#include "files/file_listing.h"
#include "files/whole_file.h"
#include "files/tree_deletion.h"
#include "platform/user_temp_dir.h"

namespace vopa {

namespace {

// A directory of ours, mode 0700, not a link: no one else can have put
// anything in it or can change it under us.
bool private_instance_folder(const std::string& folder) {
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0777) == 0700;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Deletes everything an ended instance left in folder except the lock file
// we hold and the marker, which stays until the folder is empty so that a
// crash part way leaves the folder still marked for wiping.
bool wipe_leftovers(const std::string& folder) {
  std::vector<std::string> names;
  read_dir entries(folder);
  for (std::string name = entries.next(); !name.empty(); name = entries.next())
    if (name != lock_directory::lock_name && name != lock_instance::marker_name)
      names.push_back(name);

  bool wiped = true;
  for (const std::string& name : names) {
    try {
      delete_recursive(folder + "/" + name);
    } catch (const exception&) {
      wiped = false;
    }
  }
  return wiped;
}

}  // namespace

lock_instance::lock_instance(const std::string& base) {
  if (platform::private_user_dir(base).empty()) return;

  for (int n = 1; n <= max_instances; ++n) {
    const std::string folder = base + "/" + std::to_string(n);
    ::mkdir(folder.c_str(), 0700);
    if (!private_instance_folder(folder) || !try_folder(folder)) continue;

    // Wiped while we hold the lock, so no other instance can take the
    // folder between the wipe and our claim.
    const std::string marker = folder + "/" + marker_name;
    if (exists(marker)) {
      if (!wipe_leftovers(folder)) {
        release();
        continue;
      }
    } else {
      try {
        put_file(marker, std::string(), 0600);
      } catch (const exception&) {
        // The folder is still ours; only the wipe after we end is lost.
      }
    }
    m_number = n;
    return;
  }
}

}  // namespace vopa
