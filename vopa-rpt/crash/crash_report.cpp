// The text crash report and the short crash report.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "crash/crash_buffers.h"
#include "crash/crash_dump.h"
#include "crash/crash_image.h"
#include "crash/crash_threads.h"
#include "crash/fixed_line.h"
#include "platform/crash/memory_reader.h"
#include "platform/crash/thread_list.h"

namespace vopa {

namespace {

constexpr int max_frames = 99;

// One crash file: an open descriptor that keeps the first write error, or
// nothing when the caller gave no path.
class report_file {
 public:
  // Returns 0 or the errno of the failed open.
  int open(const char* path) noexcept {
    if (path == nullptr) return 0;
    m_fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0) return errno;
    m_path = path;
    return 0;
  }
  void write(const fixed_line& line) noexcept {
    if (m_fd < 0) return;
    const int error = line.write_to(m_fd);
    if (m_error == 0) m_error = error;
  }
  // Closes the file; returns the first write error, or 0.
  int close() noexcept {
    if (m_fd >= 0 && ::close(m_fd) != 0 && m_error == 0) m_error = errno;
    m_fd = -1;
    return m_error;
  }
  // Closes and removes a file that this object created.
  void discard() noexcept {
    if (m_fd < 0) return;
    close();
    unlink(m_path);
  }

 private:
  int m_fd = -1;
  int m_error = 0;
  const char* m_path = nullptr;
};

// The frames of one thread, numbered from 1, following the saved frame
// pointers; at most max_frames.
template <class Write>
void write_frames(const platform::thread_registers& registers, const crash_image* images, std::size_t image_count,
                  Write write) noexcept {
  std::uintptr_t pc = platform::program_counter(registers);
  std::uintptr_t fp = platform::frame_pointer(registers);
  for (int frame = 1; fp != 0; ++frame) {
    fixed_line line;
    line.decimal(frame, 3).text(" - ").hex(pc, 18, true);
    if (const crash_image* image = find_image(images, image_count, pc))
      line.text(" [").text(image->path).text("] +").unsigned_decimal(pc - image->load_address);
    else
      line.text(" [??] +").unsigned_decimal(pc);
    write(line.text("\n"));
    if (frame == max_frames) break;
    std::uintptr_t saved[2];  // the caller's frame pointer, then the return address
    if (platform::read_own_memory(fp, saved, sizeof(saved)) != static_cast<ssize_t>(sizeof(saved))) break;
    fp = saved[0];
    pc = saved[1];
  }
}

// The threads to report: those of /proc/self/task, and the crashed thread
// even when the list could not be read or was cut.
std::size_t threads_to_report(crash_buffers& buffers, pid_t crashed) noexcept {
  pid_t* threads = buffers.threads();
  const ssize_t listed = platform::list_threads(threads, crash_buffers::max_threads);
  std::size_t count = listed < 0 ? 0 : static_cast<std::size_t>(listed);
  for (std::size_t i = 0; i < count; ++i)
    if (threads[i] == crashed) return count;
  if (crashed == 0) return count;
  if (count == crash_buffers::max_threads) --count;
  threads[count++] = crashed;
  return count;
}

}  // namespace

int VopaCrashDump(const char* report, const char* short_report, unsigned thread, const crash_context* context,
                  int /*exception*/, int /*code*/, int /*address*/) {
  if (context == nullptr || context->buffers == nullptr) {
    crash_message(fixed_line().text("VopaCrashDump: no crash context\n"));
    return -1;
  }
  crash_buffers& buffers = *context->buffers;
  if (const int error = buffers.mappings().read("/proc/self/maps"); error != 0) return error;
  const ssize_t listed = list_images(buffers.mappings(), buffers.images(), crash_buffers::max_images);
  if (listed < 0) return -1;
  const crash_image* images = buffers.images();
  const auto image_count = static_cast<std::size_t>(listed);

  report_file full;
  report_file brief;
  if (const int error = full.open(report); error != 0) return error;
  if (const int error = brief.open(short_report); error != 0) {
    full.discard();
    return error;
  }

  const auto crashed = static_cast<pid_t>(thread);
  const std::size_t thread_count = threads_to_report(buffers, crashed);
  for (std::size_t number = 0; number < thread_count; ++number) {
    const pid_t tid = buffers.threads()[number];
    const bool is_crashed = tid == crashed;
    const auto write = [&](const fixed_line& line) {
      full.write(line);
      if (is_crashed) brief.write(line);
    };
    fixed_line header;
    header.text("Thread ").decimal(static_cast<long long>(number)).text(is_crashed ? " Crashed:\n" : ":\n");
    write(header);
    if (const platform::thread_registers* registers = saved_registers(*context, tid))
      write_frames(*registers, images, image_count, write);
    else
      write(fixed_line().text("registers unavailable\n"));
    write(fixed_line().text("\n"));
  }

  full.write(fixed_line().text("Binary Images:\n"));
  for (std::size_t i = 0; i < image_count; ++i)
    full.write(fixed_line()
                   .hex(images[i].load_address, 18, true)
                   .text(" - ")
                   .hex(images[i].end, 18, true)
                   .text(" ")
                   .text(images[i].path)
                   .text("\n"));
  full.write(fixed_line().text("\n"));

  const int full_error = full.close();
  const int brief_error = brief.close();
  return full_error != 0 ? full_error : brief_error;
}

}  // namespace vopa
