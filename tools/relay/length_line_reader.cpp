/*
 * Frames payloads with a length line and takes such packets apart again. append only gathers
 * bytes; next parses from the front and erases just what it has consumed, so after an empty result
 * the caller appends more and calls it again.
 */
#include "tools/relay/length_line_reader.h"

#include "base/exception.h"

namespace standin {
namespace {

[[noreturn]] void bad_packet(const std::string& why) {
  vopa::exception e = vopa::exception::function("length_line_reader");
  e.stream() << ": " << why;
  throw e;
}

}  // namespace

std::string length_line_packet(std::string_view payload) {
  return std::to_string(payload.size()) + "\n" + std::string(payload);
}

std::optional<std::string> length_line_reader::next() {
  for (;;) {
    const std::size_t feed = m_buffer.find('\n');
    // A feed at index 19 is the last one accepted, being the 20th byte.
    if (feed == std::string::npos || feed >= max_line) {
      if (m_buffer.size() >= max_line) bad_packet("no line feed in the first 20 bytes");
      return std::nullopt;
    }
    const std::string line = m_buffer.substr(0, feed);
    if (line == "OK") {
      m_buffer.erase(0, feed + 1);
      continue;
    }
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
      bad_packet("length line is not a number");
    // At most 19 digits: the value fits 64 bits before it is compared.
    const unsigned long long length = std::stoull(line);
    if (length > max_payload) bad_packet("length " + line + " over the cap");
    // The length line stays buffered and is parsed again next time: "5\nhel" has 3 of 5 bytes, so
    // it waits.
    if (m_buffer.size() - feed - 1 < length) return std::nullopt;
    std::string payload = m_buffer.substr(feed + 1, static_cast<std::size_t>(length));
    m_buffer.erase(0, feed + 1 + static_cast<std::size_t>(length));
    return payload;
  }
}

}  // namespace standin
