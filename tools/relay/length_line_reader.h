#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// The packet framing of the "QORRPC" service: each packet is its length in
// decimal ASCII digits, a line feed, then the payload. A line "OK" where a
// length is expected is skipped.
std::string length_line_packet(std::string_view payload);

// Takes packets off the front of a byte stream that arrives in pieces.
class length_line_reader {
 public:
  // The largest payload taken; the client caps its control packets the same.
  static constexpr std::size_t max_payload = 4 * 1024 * 1024;
  // The longest length line with its line feed that is looked for.
  static constexpr std::size_t max_line = 20;

  void append(std::string_view bytes) { m_buffer.append(bytes); }
  // The next whole packet; none while it is incomplete. Throws
  // vopa::exception (the stream is then unusable) for a length line that is
  // neither "OK" nor digits only, one longer than max_line, and a length
  // above max_payload.
  std::optional<std::string> next();

 private:
  std::string m_buffer;
};

}  // namespace standin
