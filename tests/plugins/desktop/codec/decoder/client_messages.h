/*
 * Turns the bytes a client sent into a list of messages that tests can compare field by field. One
 * flat struct serves all message types: the type byte selects which fields are read from the
 * bytes, and the others keep their defaults. The parser walks the buffer with a single offset,
 * big-endian throughout, and stops at the first message that is unknown or cut short. Tests then
 * pick out one kind with of_type.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/rect.h"

namespace jorm_test {

// One client-to-server message as a server reads it, parsed here from the
// bytes without the codec's readers, so a writer fault shows.
struct client_message {
  std::uint8_t type = 0;
  // 0 SetPixelFormat
  std::uint8_t bpp = 0, depth = 0, big_endian = 0, true_colour = 0;
  std::uint16_t red_max = 0, green_max = 0, blue_max = 0;
  std::uint8_t red_shift = 0, green_shift = 0, blue_shift = 0;
  // 2 SetEncodings
  std::vector<std::int32_t> encodings;
  // 3 FramebufferUpdateRequest
  std::uint8_t flags = 0;
  vopa_abi::Rect rect;
  // 4 KeyEvent
  std::uint8_t down = 0;
  std::uint16_t kind = 0;
  std::uint32_t key = 0;
  // 5 PointerEvent
  std::uint8_t buttons = 0;
  std::uint16_t x = 0, y = 0;
  // 6 ClientCutText
  std::string text;
};

namespace client_type {
constexpr std::uint8_t set_pixel_format = 0, set_encodings = 2, update_request = 3, key_event = 4,
                       pointer_event = 5, cut_text = 6;
}

// The messages in bytes, in order; a fault is a test failure, and the
// messages before it are returned.
inline std::vector<client_message> parse_client_messages(std::string_view bytes) {
  std::vector<client_message> out;
  std::size_t at = 0;
  // The offset never passes the end, so this subtraction can't wrap; u8 itself checks nothing,
  // which is why each branch must call this before it reads.
  auto have = [&](std::size_t n) { return bytes.size() - at >= n; };
  auto u8 = [&] { return static_cast<std::uint8_t>(bytes[at++]); };
  auto u16 = [&] {
    // The high half is read in a statement of its own because the operands of | have no fixed
    // evaluation order, and swapped reads would swap the bytes.
    const std::uint16_t hi = u8();
    return static_cast<std::uint16_t>(hi << 8 | u8());
  };
  auto u32 = [&] {
    const std::uint32_t hi = u16();
    return hi << 16 | u16();
  };
  while (at < bytes.size()) {
    client_message m;
    m.type = u8();
    switch (m.type) {
      case client_type::set_pixel_format:
        // The lengths checked here leave out the type byte, already consumed: 19 more for a
        // 20-byte message. A break leaves the switch and reaches the failure below, while continue
        // goes on to the next message.
        if (!have(19)) break;
        at += 3;
        // The comma operator evaluates left to right, so the fields are read in wire order.
        m.bpp = u8(), m.depth = u8(), m.big_endian = u8(), m.true_colour = u8();
        m.red_max = u16(), m.green_max = u16(), m.blue_max = u16();
        m.red_shift = u8(), m.green_shift = u8(), m.blue_shift = u8();
        at += 3;
        out.push_back(m);
        continue;
      case client_type::set_encodings: {
        if (!have(3)) break;
        at += 1;
        const std::uint16_t n = u16();
        if (!have(std::size_t{n} * 4)) break;
        // Encodings are signed on the wire: 0xFFFFFF21 becomes -223.
        for (std::uint16_t i = 0; i < n; ++i) m.encodings.push_back(static_cast<std::int32_t>(u32()));
        out.push_back(m);
        continue;
      }
      case client_type::update_request:
        if (!have(9)) break;
        m.flags = u8();
        m.rect.left = u16(), m.rect.top = u16(), m.rect.width = u16(), m.rect.height = u16();
        out.push_back(m);
        continue;
      case client_type::key_event:
        if (!have(7)) break;
        m.down = u8(), m.kind = u16(), m.key = u32();
        out.push_back(m);
        continue;
      case client_type::pointer_event:
        if (!have(5)) break;
        m.buttons = u8(), m.x = u16(), m.y = u16();
        out.push_back(m);
        continue;
      case client_type::cut_text: {
        if (!have(7)) break;
        at += 3;
        const std::uint32_t n = u32();
        // The length comes from the bytes themselves, so it is checked before the text is cut out.
        if (!have(n)) break;
        m.text = std::string(bytes.substr(at, n));
        at += n;
        out.push_back(m);
        continue;
      }
      default:
        break;
    }
    ADD_FAILURE() << "client bytes do not parse at offset " << at - 1 << " (type " << int{m.type} << ")";
    break;
  }
  return out;
}

inline std::vector<client_message> of_type(const std::vector<client_message>& all, std::uint8_t type) {
  std::vector<client_message> out;
  for (const client_message& m : all)
    if (m.type == type) out.push_back(m);
  return out;
}

}  // namespace jorm_test
