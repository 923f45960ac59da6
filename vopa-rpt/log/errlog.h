#pragma once

#include <string>

namespace vopa {

// A logger bound to an area name, cheap enough to build on the stack at each
// use:
//
//   vopa::errlog("session").log(0, vopa::format("joined %1%", code));
//
// Lines go to the module's one writer thread, which writes each as
// "<UTC time stamp> <area>: <text>" to the log file and standard error, or
// hands "<area>: <text>" to the line sink when one is installed. Control
// bytes and the backquote are escaped as a backquote and two hex digits; a
// line equal to the previous one is folded into one line with a count.
class errlog {
 public:
  // area may be null or empty (the line is then the text alone); it must
  // outlive the logger. The flag has no effect.
  explicit errlog(const char* area, bool = true) : m_area(area) {}

  // Queues "area: text" unless level is above the limit (0). Never waits for
  // writing. Throws vopa::exception only when the writer thread cannot start.
  void log(int level, const char* text, unsigned long length);
  void log(int level, const std::string& text);

  // The log file; the path is stored absolute, an empty one means no file.
  // Failures are ignored.
  static void set_log_file(const std::string& path);
  static std::string get_log_file();

  // The copy of every line on standard error, on until switched off.
  static void enable_errlog_stderr(bool on);

  // Line sinks for escaped lines without a time stamp. While either is set,
  // the writer writes no file and nothing to standard error.
  static void set_logline_callback_all(void (*sink)(const char* line, unsigned long length));
  static void deprecated_set_logline_callback_all(void (*sink)(const char* line));

  // Returns once every line queued before the call has been handed to the
  // file, standard error or a sink; at once when nothing was ever logged.
  static void wait_for_flush();

  // Calls wait_for_flush when it goes out of scope, swallowing any error, so
  // that a program that keeps one for its whole run flushes on every exit.
  class wait_for_flush_task {
   public:
    wait_for_flush_task() = default;
    wait_for_flush_task(const wait_for_flush_task&) = delete;
    wait_for_flush_task& operator=(const wait_for_flush_task&) = delete;
    ~wait_for_flush_task();
  };

  // Appends the whole of the file at path to the log file, followed by
  // "\n--- log <path> ends ---\n". Any failure (a missing file, no log file)
  // is ignored and nothing is written.
  static void import_log(const std::string& path);

  // The launcher's log: folder + "/qor_network_start.log", where a null
  // folder stands for the program's own folder + "/..". Throws
  // vopa::exception when the program's folder cannot be found.
  static std::string guess_netstart_log(const char* folder);

  // After each batch: with a cut limit (bytes, 0 is off), a longer file
  // keeps only its newest half of the limit. Otherwise, with a rotation size
  // and count (both not 0), a file that has reached the size is moved to
  // path + ".0", older ones shift up, and at most count old files are kept.
  static void set_log_cut(unsigned long long limit);
  static void set_log_rotate(unsigned long long size, int count);

 private:
  const char* m_area;
};

// The current wall-clock time in UTC as "YYYY-MM-DDTHH:MM:SSZ", or "N" when
// the clock cannot be read.
std::string current_timestamp();

// The log writer's module initialiser: the writer starts with the first line,
// so there is nothing to do.
void init_errlog();

}  // namespace vopa
