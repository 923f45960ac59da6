#include "log/log_writer.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "log/errlog.h"
#include "base/exception.h"
#include "log/log_escape.h"
#include "log/log_size_limits.h"
#include "platform/crash/alt_signal_stack.h"

namespace vopa {

// Lets one caller of flush() wait until the writer has finished the batch
// that holds everything queued before it.
class log_writer::flush_waiter {
 public:
  void post() {
    // Notified under the lock: the waiter may destroy this object as soon
    // as it sees m_done.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_cv.notify_one();
  }

  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_done; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
};

namespace {

std::atomic<log_writer*> module_writer{nullptr};
std::once_flag module_writer_once;

void deliver_to_sinks(const std::string& line, const log_config& config) {
  if (config.sink) config.sink(line.c_str(), line.size());
  if (config.sink_nul) config.sink_nul(line.c_str());
}

void copy_to_stderr(const std::string& timestamp, const std::string& line) {
  const std::string text = timestamp + " " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

log_writer& log_writer::module() {
  if (log_writer* writer = started()) return *writer;
  std::call_once(module_writer_once, [] {
    auto* writer = new log_writer;
    try {
      std::thread([writer] {
        // Room for the crash handler's signals when this thread's stack runs out.
        platform::alt_signal_stack signal_stack;
        writer->run();
      }).detach();
    } catch (const std::system_error& e) {
      delete writer;
      exception failure = exception::function("log_writer");
      failure.stream() << ": " << e.what();
      throw failure;
    }
    module_writer.store(writer, std::memory_order_release);
  });
  return *started();
}

log_writer* log_writer::started() { return module_writer.load(std::memory_order_acquire); }

void log_writer::queue(std::string_view area, std::string_view text) {
  bool was_idle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    was_idle = m_pending.empty() && m_waiters.empty();
    m_pending.append(area, text);
  }
  // With anything queued already, the writer is due to run anyway.
  if (was_idle) m_wake.notify_one();
}

void log_writer::flush() {
  flush_waiter waiter;
  bool was_idle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    was_idle = m_pending.empty() && m_waiters.empty();
    m_waiters.push_back(&waiter);
  }
  if (was_idle) m_wake.notify_one();
  waiter.wait();
}

void log_writer::run() {
  // Swapped with the queues, so both pairs of buffers keep their memory.
  log_line_buffer lines;
  std::vector<flush_waiter*> waiters;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return !m_pending.empty() || !m_waiters.empty(); });
      lines.swap(m_pending);
      waiters.swap(m_waiters);
    }
    // A pass woken only by flush() callers has no lines; it must not open
    // (and so create) the log file.
    if (!lines.empty()) write_batch(lines);
    lines.clear();
    for (flush_waiter* waiter : waiters) waiter->post();
    waiters.clear();
  }
}

void log_writer::write_batch(const log_line_buffer& lines) {
  const log_config config = log_settings::module().snapshot();

  // Held while the file is open, so that an import waits for the batch.
  std::unique_lock<std::mutex> file_lock(log_file_mutex(), std::defer_lock);
  std::optional<log_file> file;
  if (!config.has_sink() && !config.path.empty()) {
    file_lock.lock();
    try {
      file.emplace(config.path);
    } catch (...) {
      // No file for this batch; the next one tries again.
    }
  }

  std::string& line = m_line;
  lines.for_each([&](std::string_view queued) {
    try {
      line.assign(queued);
      escape_log_line(line);
      if (config.has_sink()) {
        deliver_to_sinks(line, config);
        return;
      }
      const std::string timestamp = current_timestamp();
      if (file) {
        try {
          m_repeats.write(*file, line, timestamp);
        } catch (...) {
          // The line still goes to standard error below.
        }
      }
      if (config.to_stderr) copy_to_stderr(timestamp, line);
    } catch (...) {
      // A failing sink or write loses only this line's delivery.
    }
  });

  if (file) finish_file(file, config);
}

void log_writer::finish_file(std::optional<log_file>& file, const log_config& config) {
  try {
    if (config.cut_limit != 0) {
      cut_log(*file, config.cut_limit);
    } else if (config.rotate_size != 0 && config.rotate_count != 0) {
      const unsigned long long end = file->stat().size;
      file.reset();
      rotate_log(config.path, end, config.rotate_size, config.rotate_count);
    }
  } catch (...) {
    // Size limits are best effort; the log itself is written.
  }
  file.reset();
}

}  // namespace vopa
