/*
 * The calling side of the log. Lines that pass the level test go to the log_writer queue, while
 * the setters only change the shared log_settings. import_log bypasses the queue and appends to
 * the log file itself, so it takes log_file_mutex to stay out of other writes made under that
 * mutex.
 */
#include "log/errlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/exception.h"
#include "log/log_file.h"
#include "log/log_settings.h"
#include "log/log_writer.h"

namespace vopa {

namespace {

// Every caller logs at level 0; lines above it are dropped.
constexpr int level_limit = 0;

// The whole content of the file at path.
std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw exception::system_error("import_log", "open");
  // Closes the descriptor on every way out, including a throw from the read loop or from growing
  // the string.
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_on_return{fd};

  std::string content;
  std::string block(65536, '\0');
  for (;;) {
    // A short read is simply appended and only 0 means the end; a read interrupted by a signal
    // (EINTR) is tried again.
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) return content;
    if (n > 0) content.append(block, 0, static_cast<std::size_t>(n));
    else if (errno != EINTR) throw exception::system_error("import_log", "read");
  }
}

// The folder of the running program.
std::string program_folder() {
  char path[16384];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) throw exception::system_error("guess_netstart_log", "readlink");
  // readlink cuts a long path silently and adds no terminating null, so a completely filled buffer
  // counts as cut: 16383 bytes is the longest path accepted.
  if (static_cast<std::size_t>(n) == sizeof path)
    throw exception::function("guess_netstart_log");  // the path was cut off
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(n)))
      .parent_path()
      .string();
}

}  // namespace

void errlog::log(int level, const char* text, unsigned long length) {
  if (level > level_limit) return;
  // A string_view must not be built from a null pointer, so a null area becomes an empty view.
  log_writer::module().queue(m_area ? std::string_view(m_area) : std::string_view(),
                             std::string_view(text, length));
}

void errlog::log(int level, const std::string& text) { log(level, text.data(), text.size()); }

void errlog::set_log_file(const std::string& path) {
  try {
    std::string stored;
    // The path is fixed against the working directory of this moment, so a later change of
    // directory does not move the log. With /srv as the working directory, "a/../b.log" becomes
    // "/srv/b.log".
    if (!path.empty()) stored = std::filesystem::absolute(path).lexically_normal().string();
    log_settings::module().update([&](log_config& c) { c.path = std::move(stored); });
  } catch (...) {
    // The previous path stays.
  }
}

std::string errlog::get_log_file() { return log_settings::module().snapshot().path; }

void errlog::enable_errlog_stderr(bool on) {
  log_settings::module().update([on](log_config& c) { c.to_stderr = on; });
}

void errlog::set_logline_callback_all(void (*sink)(const char*, unsigned long)) {
  log_settings::module().update([sink](log_config& c) { c.sink = sink; });
}

void errlog::deprecated_set_logline_callback_all(void (*sink)(const char*)) {
  log_settings::module().update([sink](log_config& c) { c.sink_nul = sink; });
}

void errlog::wait_for_flush() {
  // Asks for a writer that already runs instead of calling module(), so flushing does not need one
  // to be started.
  if (log_writer* writer = log_writer::started()) writer->flush();
}

errlog::wait_for_flush_task::~wait_for_flush_task() {
  // A destructor is noexcept by default, so an exception leaving it would end the program.
  try {
    wait_for_flush();
  } catch (...) {
    // Nothing can be done about a failing flush on the way out.
  }
}

void errlog::import_log(const std::string& path) {
  try {
    const std::string log_path = get_log_file();
    if (log_path.empty()) return;
    // The whole text is put together before the lock is taken: a slow read does not hold up the
    // writer, and a failed one leaves the log untouched.
    const std::string content = read_file(path) + "\n--- log " + path + " ends ---\n";
    std::lock_guard<std::mutex> lock(log_file_mutex());
    log_file(log_path).append(content);
  } catch (...) {
    // Importing is best effort.
  }
}

std::string errlog::guess_netstart_log(const char* folder) {
  // Only null selects the program's folder; an empty string gives "/qor_network_start.log". The
  // ".." stays unresolved in the result.
  const std::string base = folder ? std::string(folder) : program_folder() + "/..";
  return base + "/qor_network_start.log";
}

void errlog::set_log_cut(unsigned long long limit) {
  log_settings::module().update([limit](log_config& c) { c.cut_limit = limit; });
}

void errlog::set_log_rotate(unsigned long long size, int count) {
  log_settings::module().update([size, count](log_config& c) {
    c.rotate_size = size;
    c.rotate_count = count;
  });
}

std::string current_timestamp() {
  timespec now;
  std::tm utc;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || !::gmtime_r(&now.tv_sec, &utc)) return "N";
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2.
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

void init_errlog() {}

}  // namespace vopa
