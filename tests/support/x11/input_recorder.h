#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor_test {

class piped_child;
class xvfb_server;

// The input recorder program (input_recorder_main.cpp) as a client of a
// test's X server, independent of the code under test: a focused window
// over the whole screen whose key, button and motion events come back as
// JSON lines. The constructor returns once the window is mapped and has the
// focus, and throws vopa::exception when the recorder does not get there
// within ten seconds. The destructor stops it.
class input_recorder {
 public:
  explicit input_recorder(const xvfb_server& server);
  ~input_recorder();
  input_recorder(const input_recorder&) = delete;
  input_recorder& operator=(const input_recorder&) = delete;

  // The recorder's window.
  uint32_t window() const { return m_window; }

  // The next event line; none when no line came within limit.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads lines until one that holds the text; false when none came within
  // limit. The lines passed over stay in seen().
  bool wait_for_line(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every line read so far, for a failure's message.
  const std::vector<std::string>& seen() const { return m_seen; }
  std::string seen_text() const;

 private:
  std::unique_ptr<piped_child> m_child;
  uint32_t m_window = 0;
  std::vector<std::string> m_seen;
};

}  // namespace qor_test
