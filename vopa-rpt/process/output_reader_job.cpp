#include "process/output_reader_job.h"

#include <unistd.h>

#include <cerrno>

namespace vopa {
namespace {

constexpr std::size_t block_size = 8192;

}  // namespace

output_reader_job::output_reader_job(int descriptor, pid_t pid,
                                     std::unique_ptr<process_output_sink> sink)
    : m_descriptor(descriptor), m_pid(pid), m_sink(std::move(sink)) {}

output_reader_job::~output_reader_job() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

void output_reader_job::run() {
  m_sink->started(m_pid);
  char block[block_size];
  for (;;) {
    const ssize_t n = ::read(m_descriptor, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the end of the stream, or a read error that ends it as well
    m_sink->received(block, static_cast<unsigned long>(n));
  }
}

}  // namespace vopa
