#pragma once

#include <sys/types.h>

namespace vopa {

// Receives one output stream of a started program (its standard output or
// its standard error) on the executor it was given with. It is told the
// child's id first, then gets every block that arrives in order, and is
// deleted after the end of the stream.
class process_output_sink {
 public:
  virtual ~process_output_sink() = default;

  virtual void started(pid_t pid) = 0;
  // A block of up to 8192 bytes.
  virtual void received(const char* data, unsigned long length) = 0;
};

}  // namespace vopa
