#pragma once

#include <cstdint>
#include <set>
#include <string>

// Makes our decoder a viewer that lacks some extensions: it rewrites the
// viewer-to-sharer byte stream (the plain form: the 12-byte version, the
// security choice and ClientInit, then client messages) so that every
// SetEncodings leaves out the given encoding numbers. Bytes may come in any
// pieces; a message is passed on once it is whole. A message type it does
// not know ends the filtering: from there on bytes pass unchanged.
namespace ends_test {

class encoding_filter {
 public:
  explicit encoding_filter(std::set<std::int32_t> dropped) : m_dropped(std::move(dropped)) {}

  // The bytes to pass on for what arrived.
  std::string pass(const std::string& bytes) {
    if (m_given_up) return bytes;
    m_held += bytes;
    std::string out;
    for (;;) {
      if (m_handshake_left > 0) {
        const std::size_t n = std::min(m_handshake_left, m_held.size());
        out += m_held.substr(0, n);
        m_held.erase(0, n);
        m_handshake_left -= n;
        if (m_handshake_left > 0) return out;
      }
      if (m_held.empty()) return out;
      const std::size_t size = message_size();
      if (size == unknown) {
        m_given_up = true;
        out += m_held;
        m_held.clear();
        return out;
      }
      if (size == 0 || m_held.size() < size) return out;
      out += m_held[0] == 2 ? filtered_encodings(size) : m_held.substr(0, size);
      m_held.erase(0, size);
    }
  }

 private:
  static constexpr std::size_t unknown = ~std::size_t{0};

  std::uint32_t byte(std::size_t i) const { return static_cast<unsigned char>(m_held[i]); }

  // The size of the held message; 0 while its size is not known yet.
  std::size_t message_size() const {
    switch (m_held[0]) {
      case 0: return 20;  // SetPixelFormat
      case 2:             // SetEncodings
        return m_held.size() < 4 ? 0 : 4 + 4 * ((byte(2) << 8) | byte(3));
      case 3: return 10;  // FramebufferUpdateRequest
      case 4: return 8;   // KeyEvent
      case 5: return 6;   // PointerEvent
      case 6:             // ClientCutText
        return m_held.size() < 8 ? 0 : 8 + ((byte(4) << 24) | (byte(5) << 16) | (byte(6) << 8) | byte(7));
      default: return unknown;
    }
  }

  std::string filtered_encodings(std::size_t size) const {
    std::string kept;
    for (std::size_t at = 4; at < size; at += 4) {
      const auto number = static_cast<std::int32_t>((byte(at) << 24) | (byte(at + 1) << 16) |
                                                    (byte(at + 2) << 8) | byte(at + 3));
      if (!m_dropped.count(number)) kept += m_held.substr(at, 4);
    }
    const std::size_t count = kept.size() / 4;
    return std::string{2, 0, static_cast<char>(count >> 8), static_cast<char>(count)} + kept;
  }

  std::set<std::int32_t> m_dropped;
  std::string m_held;
  std::size_t m_handshake_left = 14;  // version, security choice, ClientInit
  bool m_given_up = false;
};

}  // namespace ends_test
