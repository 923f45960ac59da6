#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "core/mem_buf.h"
#include "image/rect.h"
#include "jpeg/jpeg_error_trap.h"

namespace jorm {

class rect_sink;
class stream_in;

// The receiving end of JPG rectangles on one connection. It keeps the header
// pieces the sender asked it to cache and the offset of the size field in
// the first piece, patches each rectangle's size into that piece, and
// decodes first piece, second piece and scan data as one JPEG image.
class jpeg_decoder {
 public:
  jpeg_decoder();
  ~jpeg_decoder();
  jpeg_decoder(const jpeg_decoder&) = delete;
  jpeg_decoder& operator=(const jpeg_decoder&) = delete;

  // Reads one JPG payload from in and draws it into frame at r, 16 rows at
  // a time. Throws jorm::incomplete before anything is decoded while the
  // payload has not fully arrived, vopa::exception when it is malformed.
  // A payload that names no header piece before any arrived is consumed
  // and drawn nowhere.
  void decode(rect_sink& frame, const vopa_abi::Rect& r, stream_in& in);

  // The source handing libjpeg the pieces in order; public for its callbacks.
  struct piece_source {
    jpeg_source_mgr manager{};
    const std::uint8_t* piece[3] = {};
    std::size_t length[3] = {};
    int next = 0;
  };

 private:
  // The image decoded into frame; the failure text, or null on success.
  const char* decompress(rect_sink& frame, const vopa_abi::Rect& r, std::uint32_t width,
                         std::uint32_t height);

  jpeg_error_trap m_trap;
  jpeg_decompress_struct m_info{};
  piece_source m_source;
  mem_buf m_first_cached;
  mem_buf m_first_single;
  mem_buf m_second_cached;
  mem_buf m_second_single;
  std::uint32_t m_header_offset = 0;
  mem_buf m_rows;
};

}  // namespace jorm
