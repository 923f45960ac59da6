/*
 * Claims a folder by taking a lock file inside it, moving on to numbered candidates while the
 * claim fails. The constructor drives claim, which adds cleanup to try_folder, and the destructor
 * undoes both steps in reverse.
 */
#include "files/lock_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"
#include "files/paths.h"

namespace vopa {

namespace {

constexpr int max_candidates = 1000;

void make_folder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

}  // namespace

lock_directory::lock_directory(std::string directory, const std::string& name) {
  if (directory.empty()) {
    try {
      directory = get_current_dir();
    } catch (const exception&) {
      return;
    }
  }
  if (name.empty()) {
    make_folder(directory);
    // Set whatever mkdir returned; rmdir refuses a folder that still has entries.
    m_created = true;
  }
  if (claim(directory)) return;
  for (int counter = 1; counter <= max_candidates; ++counter) {
    // No separator is put in: directory plugins with an empty name gives plugins_1.
    const std::string candidate = directory + name + "_" + std::to_string(counter);
    make_folder(candidate);
    m_created = true;
    if (claim(candidate)) return;
  }
}

lock_directory::~lock_directory() {
  // Copied because release clears m_directory, and the lock file must be gone before rmdir can
  // succeed.
  const std::string folder = m_directory;
  release();
  if (!folder.empty() && m_created) ::rmdir(folder.c_str());  // only when empty
}

bool lock_directory::try_folder(const std::string& folder) {
  m_lock = std::make_unique<lock_file>(folder + "/" + lock_name);
  if (!m_lock->locked()) {
    m_lock.reset();
    return false;
  }
  m_directory = folder;
  return true;
}

bool lock_directory::claim(const std::string& folder) {
  if (try_folder(folder)) return true;
  if (m_created) ::rmdir(folder.c_str());  // only when empty
  return false;
}

void lock_directory::release() {
  m_lock.reset();
  m_directory.clear();
}

}  // namespace vopa
