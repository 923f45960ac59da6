#pragma once

#include <array>
#include <cstdint>

#include "image/rect.h"

namespace jorm {

// A rectangle header: the rectangle and its encoding number.
struct rect_header {
  vopa_abi::Rect rect;
  std::int32_t encoding = 0;
};

// One colour of a colour map: 16-bit components, 65535 full intensity.
struct colour {
  std::uint16_t red = 0;
  std::uint16_t green = 0;
  std::uint16_t blue = 0;
  bool operator==(const colour&) const = default;
};

// A colour map has 256 entries, indexes 0 to 255.
inline constexpr std::uint32_t colour_map_size = 256;

// A colour-map message: `count` colours for the indexes from `first` on;
// colours[i] is the colour of index first + i. As read, it holds only the
// colours whose index lies inside the map (count is cut to them).
struct colour_map_update {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::array<colour, colour_map_size> colours{};
};

// The client's encoding list. A longer list on the wire is read to its end
// and only its first max_encodings are kept.
inline constexpr std::uint32_t max_encodings = 255;
struct set_encodings {
  std::uint32_t count = 0;
  std::array<std::int32_t, max_encodings> encodings{};
};

// The update request's flags byte split into its fields, and the rectangle.
struct update_request {
  bool incremental = false;      // bit 0: only changes
  bool clear_encoders = false;   // bit 1: reset the compression
  std::uint8_t jpeg_level = 0;   // bits 2-4
  bool lossy = false;            // bit 5
  vopa_abi::Rect rect;
};

// The header of a framebuffer update: flags (1: compact form for this
// update) and the number of rectangles, a signed 16-bit value.
struct update_header {
  std::uint8_t flags = 0;
  std::int16_t count = 0;
};

// Message types the stream writers put in front of their records.
inline constexpr std::uint8_t msg_colour_map_entries = 1;  // server to client
inline constexpr std::uint8_t msg_set_encodings = 2;       // client to server
inline constexpr std::uint8_t msg_update_request = 3;      // client to server
inline constexpr std::uint8_t msg_server_cut_text = 3;     // server to client
inline constexpr std::uint8_t msg_client_cut_text = 6;     // client to server
inline constexpr std::uint8_t msg_framebuffer_update = 0;  // server to client

}  // namespace jorm
