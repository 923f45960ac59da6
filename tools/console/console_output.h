#pragma once

#include <cstdio>
#include <mutex>

#include "tools/console/json_line.h"

namespace qor_console {

// The console's standard output: one JSON object a line, each line written
// whole and flushed at once, from whichever thread reports.
class console_output {
 public:
  explicit console_output(std::FILE* out) : m_out(out) {}
  console_output(const console_output&) = delete;
  console_output& operator=(const console_output&) = delete;

  void print(const json_line& line);
  // Prints the program's last line; nothing is printed after it.
  void print_last(const json_line& line);

 private:
  std::mutex m_mutex;
  std::FILE* m_out;
  bool m_closed = false;
};

}  // namespace qor_console
