#pragma once

#include <sys/types.h>

#include <memory>

#include "process/output_sink.h"

namespace vopa {

// The job that reads one output pipe of a child into its sink on the sink's
// executor: it tells the sink the child's id and hands it every block until
// the end of the stream. The job owns the pipe's read end and the sink;
// deleting the job closes the one and deletes the other, whether it ran or
// not.
class output_reader_job {
 public:
  output_reader_job(int descriptor, pid_t pid, std::unique_ptr<process_output_sink> sink);
  ~output_reader_job();
  output_reader_job(const output_reader_job&) = delete;
  output_reader_job& operator=(const output_reader_job&) = delete;

  void run();

 private:
  int m_descriptor;
  pid_t m_pid;
  std::unique_ptr<process_output_sink> m_sink;
};

}  // namespace vopa
