#pragma once

#include <cstddef>
#include <cstdint>

namespace jorm {

// Where a compressed image splits into the pieces of a JPG rectangle: the
// height field of the frame header (SOF), the first Huffman table (DHT) and
// the start of scan (SOS). An offset that was not found is 0.
struct jpeg_marker_offsets {
  std::uint32_t sof_height = 0;
  std::uint32_t dht = 0;
  std::uint32_t sos = 0;
};

// Walks the marker segments of a JPEG image from its SOI up to the SOS or
// EOI. A malformed image stops the walk where it goes wrong.
jpeg_marker_offsets scan_jpeg_markers(const std::uint8_t* image, std::size_t size);

}  // namespace jorm
