/*
 * Owns a uniquely named folder for socket files, from construction until remove() or the
 * destructor.
 */
#include "proxy/stream_folder.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "base/exception.h"

namespace desktop {

stream_folder::stream_folder(const std::string& parent) {
  std::string pattern = parent + "/stream_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder with mode 0700 under a name nobody could
  // have prepared.
  if (!::mkdtemp(name.data())) throw vopa::exception::system_error("stream_folder", "mkdtemp", parent);
  m_path = name.data();
}

stream_folder::~stream_folder() { remove(); }

void stream_folder::remove() {
  if (m_path.empty()) return;
  if (DIR* folder = ::opendir(m_path.c_str())) {
    // Names are gathered first so that nothing is unlinked while the folder is being read.
    std::vector<std::string> sockets;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ipc") == 0) sockets.push_back(name);
    }
    ::closedir(folder);
    for (const auto& name : sockets) ::unlink((m_path + "/" + name).c_str());
  }
  ::rmdir(m_path.c_str());
  // An empty path marks the folder as given up, which makes the destructor's call after an
  // explicit remove() do nothing.
  m_path.clear();
}

}  // namespace desktop
