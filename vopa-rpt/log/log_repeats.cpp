#include "log/log_repeats.h"

#include <climits>
#include <cstdio>
#include <utility>

namespace vopa {

namespace {

std::string repeat_suffix(int count) {
  char text[32];
  std::snprintf(text, sizeof text, " - %10d -", count);
  return text;
}

}  // namespace

void log_repeats::write(log_file& file, const std::string& line, const std::string& timestamp) {
  // Forget the old place first: if anything below fails, the next repeat
  // must not rewrite a line that is not its own.
  const bool placed = std::exchange(m_placed, false);
  const bool repeat = !line.empty() && line == m_last_line;
  m_last_line = line;
  if (!repeat) m_count = 0;
  else if (m_count < INT_MAX) ++m_count;

  std::string text = timestamp + " " + line;
  if (repeat) text += repeat_suffix(m_count);
  text += '\n';

  if (placed && m_count >= 2 && can_rewrite(file.stat(), text.size())) {
    file.write_at(m_start, text);
  } else {
    m_start = file.append(text);
    m_end = m_start + text.size();
    m_file = file.stat();
  }
  m_placed = true;
}

// The previous repeat line is still the last thing in this file, where we
// wrote it, and the new text covers exactly that line.
bool log_repeats::can_rewrite(const log_file::status& now, std::size_t length) const {
  return now.same_file(m_file) && now.size == m_end && length == m_end - m_start;
}

}  // namespace vopa
