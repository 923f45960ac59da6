/*
 * Runs the input recorder program as a child on the given X server and reads its output line by
 * line. The constructor waits for the ready line, and lines read later are kept for seen_text().
 */
#include "support/x11/input_recorder.h"

#include "base/exception.h"
#include "support/child_process.h"
#include "support/x11/xvfb_server.h"

namespace qor_test {

input_recorder::input_recorder(const xvfb_server& server)
    : m_child(std::make_unique<piped_child>(server.command({QOR_X_INPUT_RECORDER}))) {
  const std::string ready = "{\"type\":\"ready\",\"window\":";
  const std::optional<std::string> line = m_child->read_line(std::chrono::seconds(10));
  if (!line || line->compare(0, ready.size(), ready) != 0) {
    vopa::exception e = vopa::exception::function("input_recorder");
    e.stream() << " the recorder did not get ready (" << m_child->process().describe_end() << ")";
    throw e;
  }
  // stoul stops at the first non-digit, so a rest of "4194305}" gives 4194305.
  m_window = static_cast<uint32_t>(std::stoul(line->substr(ready.size())));
}

input_recorder::~input_recorder() = default;

std::optional<std::string> input_recorder::next_line(std::chrono::milliseconds limit) {
  std::optional<std::string> line = m_child->read_line(limit);
  if (line) m_seen.push_back(*line);
  return line;
}

// Lines that do not match are consumed but stay in m_seen; a line read earlier is not searched
// again. The deadline is fixed at the start, so a stream of other lines cannot stretch the wait.
bool input_recorder::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const std::optional<std::string> line = next_line(left);
    if (!line) return false;
    if (line->find(text) != std::string::npos) return true;
  }
}

std::string input_recorder::seen_text() const {
  std::string text;
  for (const std::string& line : m_seen) text += line + "\n";
  return text;
}

}  // namespace qor_test
