#pragma once

#include <cstdint>

#include "streams/records.h"

namespace jorm {

// Message type bytes beside those the record readers and writers name
// (streams/records.h: msg_framebuffer_update, msg_colour_map_entries,
// msg_set_encodings, msg_update_request, msg_server_cut_text,
// msg_client_cut_text). Client messages are always in the plain form.
inline constexpr std::uint8_t msg_set_pixel_format = 0;  // client to server
inline constexpr std::uint8_t msg_key_event = 4;         // client to server
inline constexpr std::uint8_t msg_pointer_event = 5;     // client to server
// Server messages that this system's server never sends; a client skips them.
inline constexpr std::uint8_t msg_bell = 2;
inline constexpr std::uint8_t msg_drag_and_drop = 12;
inline constexpr std::uint8_t msg_console_buffer = 15;
inline constexpr std::uint8_t msg_console_buffer_alt = 16;

// The flag byte of a FramebufferUpdate or SetColourMapEntries: the compact
// form for this message, when the connection agreed version 3.9.
constexpr std::uint8_t message_compact_flag = 1;

// The flag byte of a FramebufferUpdateRequest.
namespace request_flags {
constexpr std::uint8_t incremental = 1 << 0;
constexpr std::uint8_t reset_compression = 1 << 1;
constexpr int jpeg_level_shift = 2;  // bits 2-4: JPEG level 0..7
constexpr std::uint8_t jpeg_level_mask = 7 << jpeg_level_shift;
constexpr std::uint8_t lossy = 1 << 5;
}  // namespace request_flags

// Bits of a PointerEvent's button mask.
namespace pointer_buttons {
constexpr std::uint8_t left = 1 << 0;
constexpr std::uint8_t middle = 1 << 1;
constexpr std::uint8_t right = 1 << 2;
constexpr std::uint8_t wheel_up = 1 << 3;
constexpr std::uint8_t wheel_down = 1 << 4;
constexpr std::uint8_t whiteboard_draw = 1 << 5;   // the real pointer stays
constexpr std::uint8_t whiteboard_erase = 1 << 6;
constexpr std::uint8_t whiteboard_stamp = 1 << 7;  // only with draw
}  // namespace pointer_buttons

// Bits of an UpdateOptions rectangle (x holds bits 0-15, y bits 16-31).
namespace update_options {
constexpr std::uint32_t compression_reset = 1 << 1;
constexpr int black_screen_shift = 2;  // bits 2-3: 1 or 3 on, 2 off, 0 unchanged
constexpr std::uint32_t black_screen_mask = 3 << black_screen_shift;
constexpr std::uint32_t driver_changed = 1 << 4;  // h is the new driver id
}  // namespace update_options

// The kind field of a KeyEvent.
enum key_kind : std::uint16_t {
  key_kind_keysym = 0,
  key_kind_unicode = 1,
};

}  // namespace jorm
