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
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace files_test {

// A fresh private folder (mode 0700) below the system's temporary folder,
// removed with everything in it at the end of the scope.
class temp_folder {
 public:
  temp_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vopa_files_test.XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
    EXPECT_FALSE(m_path.empty()) << "mkdtemp failed";
  }
  ~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  std::string file(const std::string& name) const { return m_path + "/" + name; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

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
  explicit lock_peer(const std::string& path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    m_read = out[0];
    const std::string script =
        "import fcntl, os, sys, time\n"
        "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o664)\n"
        "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
        "print('locked', flush=True)\n"
        "time.sleep(60)\n";
    try {
      m_child = std::make_unique<qor_test::child_process>(
          std::vector<std::string>{"/usr/bin/python3", "-c", script, path}, out[1], out[1]);
    } catch (...) {
      ::close(out[1]);
      throw;
    }
    ::close(out[1]);  // the child keeps its copy: end of file once it is gone
  }
  ~lock_peer() { ::close(m_read); }
  lock_peer(const lock_peer&) = delete;
  lock_peer& operator=(const lock_peer&) = delete;

  // Waits up to five seconds for the peer to hold its lock.
  bool wait_locked() {
    std::string said;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (said.find("locked\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{m_read, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(m_read, buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    if (said.find("locked\n") != std::string::npos) return true;
    ADD_FAILURE() << "lock peer did not lock: " << said;
    return false;
  }

  pid_t pid() const { return m_child->pid(); }

  // Ends the peer and reaps it; the system drops its lock with it.
  void stop() { m_child->stop(std::chrono::seconds(1)); }

 private:
  int m_read = -1;
  std::unique_ptr<qor_test::child_process> m_child;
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
