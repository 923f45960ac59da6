#pragma once

// Folders, files and a lock-holding peer process for the file utilities'
// tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"

namespace files_test {

using qor_test::read_file;
using qor_test::temp_folder;
using qor_test::write_file;

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Makes a folder with exactly the given mode, whatever the umask.
inline void make_folder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Whether this process may give files away to another user (root may).
inline bool can_chown() { return ::geteuid() == 0; }

// A user and group id that owns nothing on a test machine.
constexpr uid_t stranger = 54321;

// A second process, written in Python with the standard fcntl.lockf (which
// takes the same whole-file fcntl write lock), that holds the lock of a file
// until it is stopped: an implementation other than ours on the other side.
class lock_peer {
 public:
  explicit lock_peer(const std::string& path)
      : m_child({"/usr/bin/python3", "-c",
                 "import fcntl, os, sys, time\n"
                 "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o664)\n"
                 "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                 "print('locked', flush=True)\n"
                 "time.sleep(60)\n",
                 path},
                qor_test::piped_child::errors::merged) {}

  // Waits up to five seconds for the peer to hold its lock.
  bool wait_locked() {
    std::string said;
    while (const std::optional<std::string> line = m_child.read_line(std::chrono::seconds(5))) {
      if (*line == "locked") return true;
      said += *line + "\n";
    }
    ADD_FAILURE() << "lock peer did not lock: " << said;
    return false;
  }

  pid_t pid() const { return m_child.process().pid(); }

  // Ends the peer and reaps it; the system drops its lock with it.
  void stop() { m_child.process().stop(std::chrono::seconds(1)); }

 private:
  qor_test::piped_child m_child;
};

// What a Python process that tries the same fcntl lock once, without
// waiting, finds: "free", "busy" or "missing". The probe creates nothing.
inline std::string probe_lock(const std::string& path) {
  const std::string script =
      "import errno, fcntl, os, sys\n"
      "try:\n"
      "    fd = os.open(sys.argv[1], os.O_RDWR)\n"
      "except FileNotFoundError:\n"
      "    print('missing'); sys.exit(0)\n"
      "try:\n"
      "    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
      "    print('free')\n"
      "except OSError as e:\n"
      "    print('busy' if e.errno in (errno.EACCES, errno.EAGAIN) else 'error')\n";
  const qor_test::program_result result = qor_test::run_program(
      {"/usr/bin/python3", "-c", script, path}, std::chrono::seconds(10));
  std::string word = result.output;
  while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
  return result.finished && result.exit_code == 0 ? word : "probe failed: " + result.errors;
}

}  // namespace files_test
