#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_line_buffer.h"
#include "log/log_repeats.h"
#include "log/log_settings.h"

namespace vopa {

// The module's one log writer: a thread, started by the first line, that
// takes everything queued since its last pass as one batch, escapes each
// line and hands it to the line sinks, or writes it to the log file (opened,
// written and closed once per batch) and standard error. Queueing costs one
// copy of the line in a short critical section; the writer never holds its
// mutex while it writes or calls a sink.
class log_writer {
 public:
  // The module's writer, started on first use; never destroyed, since its
  // thread runs until the process ends. Throws vopa::exception when the
  // thread cannot be started (the next call tries again).
  static log_writer& module();
  // The writer if one was ever started, else null.
  static log_writer* started();

  // Queues the line "<area>: <text>", or the text alone when area is empty;
  // never waits for writing.
  void queue(std::string_view area, std::string_view text);
  // Returns once every line queued before the call has been handed to the
  // file, standard error or the sinks.
  void flush();

 private:
  class flush_waiter;

  log_writer() = default;
  [[noreturn]] void run();
  void write_batch(const log_line_buffer& lines);
  // Runs the cut or the rotation check, then closes the file.
  static void finish_file(std::optional<log_file>& file, const log_config& config);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  log_line_buffer m_pending;
  std::vector<flush_waiter*> m_waiters;  // each owned by its waiting caller

  // Used by the writer thread only.
  log_repeats m_repeats;
  std::string m_line;  // the line being written, reused for every line
};

}  // namespace vopa
