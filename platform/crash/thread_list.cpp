/*
 * Lists thread ids by walking the raw getdents64 records of /proc/self/task. Each system call
 * fills a stack buffer with records, and an inner loop steps through them until the buffer or the
 * caller's room is used up.
 */
#include "platform/crash/thread_list.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

// The kernel's record of one folder entry (getdents64).
struct linux_dirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// A folder name made only of digits, as a thread id; 0 for "." and "..".
pid_t parse_tid(const char* name) noexcept {
  pid_t tid = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return 0;
    // For "407" the value grows from 4 to 40 to 407.
    tid = tid * 10 + (*name - '0');
  }
  return tid;
}

}  // namespace

ssize_t list_threads(pid_t* out, std::size_t capacity) noexcept {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  alignas(linux_dirent64) char buffer[2048];
  std::size_t count = 0;
  while (count < capacity) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got < 0) {
      // close may overwrite errno, so the error of the failed read is kept across it.
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (got == 0) break;
    for (long at = 0; at < got && count < capacity;) {
      const auto* entry = reinterpret_cast<const linux_dirent64*>(buffer + at);
      if (const pid_t tid = parse_tid(entry->d_name); tid > 0) out[count++] = tid;
      // Records vary in length with the name, so d_reclen, not sizeof, leads to the next one.
      at += entry->d_reclen;
    }
  }
  close(fd);
  return static_cast<ssize_t>(count);
}

}  // namespace platform
