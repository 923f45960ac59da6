#pragma once

#include <string>

#include "log/log_file.h"

namespace vopa {

// Writes lines to the log file, each as the time stamp, a blank and the line,
// folding a line that repeats the one written before it: the first repeat is
// written again followed by " - <count, 10 columns> -", and later repeats
// rewrite that line in place with the new count.
//
// A rewrite only happens while the repeat line is still the last thing in the
// same file, exactly where this writer left it. When the file was rotated,
// cut, truncated, moved or appended to by someone else in the meantime, the
// repeat is appended as a fresh line (with its current count) instead, and
// folding carries on from there; no other line is ever overwritten.
//
// Keeps its state across batches; used by the writer thread only.
class log_repeats {
 public:
  // line is already escaped; empty lines never count as repeats.
  void write(log_file& file, const std::string& line, const std::string& timestamp);

 private:
  bool can_rewrite(const log_file::status& now, std::size_t length) const;

  std::string m_last_line;
  int m_count = 0;
  // Where the last write put its text; unknown after a failure.
  bool m_placed = false;
  log_file::status m_file{};
  unsigned long long m_start = 0;
  unsigned long long m_end = 0;
};

}  // namespace vopa
