/*
 * Prints whole lines under one mutex; the text is built before locking, and once the closed flag
 * is set later prints return without writing.
 */
#include "tools/console/console_output.h"

#include <string>

namespace qor_console {

void console_output::print(const json_line& line) {
  const std::string text = line.str() + "\n";
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return;
  std::fwrite(text.data(), 1, text.size(), m_out);
  std::fflush(m_out);
}

void console_output::print_last(const json_line& line) {
  print(line);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
}

}  // namespace qor_console
