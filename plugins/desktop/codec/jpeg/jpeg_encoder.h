#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "image/rect.h"
#include "jpeg/jpeg_error_trap.h"
#include "jpeg/jpeg_markers.h"
#include "jpeg/jpeg_quality.h"

namespace jorm {

struct pixel_format;
class stream_out;

// What one rectangle would carry as JPG: the flags byte and the lengths of
// the pieces sent, taken from the image just compressed.
struct jpg_rect {
  std::uint8_t flags = 0;
  std::int32_t key = -1;
  bool optimized = false;
  std::uint32_t first_length = 0;
  std::uint32_t second_length = 0;
  std::uint32_t data_length = 0;

  // The JPEG bytes of the payload: header pieces and scan data.
  std::uint64_t jpeg_bytes() const {
    return std::uint64_t{first_length} + second_length + data_length;
  }
};

// The sending end of JPG rectangles on one connection: compresses a
// rectangle into one JPEG image, and sends the header pieces only when the
// receiver does not hold them yet.
class jpeg_encoder {
 public:
  jpeg_encoder();
  ~jpeg_encoder();
  jpeg_encoder(const jpeg_encoder&) = delete;
  jpeg_encoder& operator=(const jpeg_encoder&) = delete;

  // Compresses r of the 32-bit image at base (rows stride bytes apart) into
  // image(), and finds the split points. With optimize the image carries
  // Huffman tables of its own: computed over all of it, or for an image of
  // more than 64 Ki pixels and 8 bands of 16 rows over a sample of its
  // bands. Throws vopa::exception "JPEG encode
  // failure" on any libjpeg error and for input of another pixel size.
  void compress(const std::uint8_t* base, std::int64_t stride, const vopa_abi::Rect& r,
                int quality, int h_samp, int v_samp, bool optimize, const pixel_format& input);

  // Compresses r for a JPEG level and works out what would be sent, without
  // changing what the receiver is known to hold: the caller may still send
  // the rectangle another way.
  jpg_rect prepare(const std::uint8_t* base, std::int64_t stride, const vopa_abi::Rect& r,
                   std::uint32_t level, bool viewer_16bit, const pixel_format& input);

  // Writes the rectangle header and the payload of the prepared rectangle
  // to out, and remembers which header pieces the receiver now holds.
  void write(stream_out& out, const vopa_abi::Rect& r, const jpg_rect& prepared);

  const std::uint8_t* image() const { return m_image; }
  std::size_t image_size() const { return m_image_size; }
  const jpeg_marker_offsets& offsets() const { return m_offsets; }

  // The image's destination; public for its callbacks.
  struct destination {
    jpeg_destination_mgr manager{};
    jpeg_encoder* owner = nullptr;
  };

 private:
  friend struct jpeg_encoder_output;
  // How the Huffman tables of an image are made: libjpeg's standard ones,
  // computed over all of the image (a second pass), or computed over a
  // sample of its rows and then used for the whole image in one pass.
  enum class tables { standard, optimized, sampled };

  // Runs libjpeg over the rectangle, or over every step-th band of 16 rows
  // of it when step is above 1; false when it failed.
  bool run(jpeg_compress_struct& info, const std::uint8_t* base, std::int64_t stride,
           const vopa_abi::Rect& r, const jpeg_quality& q, tables how, J_COLOR_SPACE space,
           int step = 1);
  // The sampled compressor's tables from the optimizing one's, which has just
  // coded the sample: every symbol the sample left out gets a code too. Runs
  // at the start of the sampled run, inside its error trap.
  void widen_sampled_tables();

  jpeg_error_trap m_trap;
  // Optimized coding leaves its computed Huffman tables in the compressor
  // for the images after, so one compressor only ever uses libjpeg's
  // standard tables (those the receiver may cache) and the other computes
  // them per image.
  jpeg_compress_struct m_standard{};
  jpeg_compress_struct m_optimizing{};
  jpeg_compress_struct m_sampled{};
  JHUFF_TBL m_sampled_dc[2]{};
  JHUFF_TBL m_sampled_ac[2]{};
  destination m_destination;
  // The compressed image: m_image_size bytes of an m_room-byte block.
  std::uint8_t* m_image = nullptr;
  std::size_t m_room = 0;
  std::size_t m_image_size = 0;
  jpeg_marker_offsets m_offsets;
  std::int32_t m_last_key = -1;
  bool m_tables_sent = false;
};

}  // namespace jorm
