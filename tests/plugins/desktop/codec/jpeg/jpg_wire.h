#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_corpus.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "jpeg/rect_sink.h"
#include "pixels/pixel_format.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"

// JPG rectangles on the wire for the tests: what the encoder sends, a
// frame the decoder draws into, and the receiver's reassembly done the
// plain way, to hand the whole image to the peer decoder.
namespace jorm_test {

// A frame that records every drawing call and refuses (with a test
// failure) any outside itself.
class canvas : public jorm::rect_sink {
 public:
  canvas(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h * 4, 0) {}

  void put_pixels(const vopa_abi::Rect& r, const std::uint8_t* data,
                  std::int32_t stride) override {
    calls.push_back(r);
    if (r.left < 0 || r.top < 0 || r.width < 0 || r.height < 0 || r.left + r.width > width ||
        r.top + r.height > height || stride < r.width * 4) {
      outside = true;
      return;
    }
    for (int y = 0; y < r.height; ++y) {
      std::memcpy(pixels.data() + (std::size_t(r.top + y) * width + r.left) * 4,
                  data + std::size_t(y) * stride, std::size_t(r.width) * 4);
    }
  }

  // The pixels of r as rows of r.width.
  std::vector<std::uint8_t> area(const vopa_abi::Rect& r) const {
    std::vector<std::uint8_t> out;
    for (int y = r.top; y < r.top + r.height; ++y) {
      const auto* row = pixels.data() + (std::size_t(y) * width + r.left) * 4;
      out.insert(out.end(), row, row + std::size_t(r.width) * 4);
    }
    return out;
  }

  int width;
  int height;
  std::vector<std::uint8_t> pixels;
  std::vector<vopa_abi::Rect> calls;
  bool outside = false;
};

struct sent {
  jorm::jpg_rect rect;
  std::string bytes;  // rectangle header and payload
};

inline sent send(jorm::jpeg_encoder& encoder, const frame& f, const vopa_abi::Rect& r,
                 std::uint32_t level, bool viewer_16bit = false, bool compact = true,
                 const jorm::pixel_format& format = jorm::pixel_format{}) {
  sent s;
  s.rect = encoder.prepare(f.pixels.data(), f.stride(), r, level, viewer_16bit, format);
  jorm::stream_out_nb out;
  out.set_compact(compact);
  encoder.write(out, r, s.rect);
  out.flush();
  s.bytes = out.output().to_string();
  return s;
}

// Reads the rectangle header from bytes and decodes the payload after it;
// returns the number of bytes consumed.
inline std::size_t receive(jorm::jpeg_decoder& decoder, jorm::rect_sink& frame,
                           const std::string& bytes, bool compact = true) {
  jorm::stream_in_mem in(bytes.data(), bytes.size());
  in.set_compact(compact);
  const jorm::rect_header header = in.read_rect_header();
  decoder.decode(frame, header.rect, in);
  return static_cast<std::size_t>(in.read_position() -
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// Decodes a bare payload for r; returns the bytes consumed.
inline std::size_t receive_payload(jorm::jpeg_decoder& decoder, jorm::rect_sink& frame,
                                   const vopa_abi::Rect& r, const std::string& payload,
                                   bool compact = false) {
  jorm::stream_in_mem in(payload.data(), payload.size());
  in.set_compact(compact);
  decoder.decode(frame, r, in);
  return static_cast<std::size_t>(in.read_position() -
                                  reinterpret_cast<const std::uint8_t*>(payload.data()));
}

// The receiving side written out step by step: keeps the pieces it is told
// to cache and rebuilds each rectangle's whole JPEG image.
class plain_receiver {
 public:
  std::vector<std::uint8_t> image(const std::string& bytes, bool compact = true) {
    jorm::stream_in_mem in(bytes.data(), bytes.size());
    in.set_compact(compact);
    const jorm::rect_header header = in.read_rect_header();
    const std::uint8_t flags = in.read_u8();
    std::string first = piece(in, flags & 3, m_first);
    if ((flags & 3) != 0) m_offset = in.read_compact_u32();
    const std::string second = piece(in, flags >> 2 & 3, m_second);
    const std::uint32_t length = in.read_compact_u32();
    std::string data(length, '\0');
    in.read_bytes(data.data(), length);
    first[m_offset] = char(header.rect.height >> 8);
    first[m_offset + 1] = char(header.rect.height);
    first[m_offset + 2] = char(header.rect.width >> 8);
    first[m_offset + 3] = char(header.rect.width);
    const std::string whole = first + second + data;
    return {whole.begin(), whole.end()};
  }

 private:
  static std::string piece(jorm::stream_in& in, int mode, std::string& cached) {
    if (mode != 1 && mode != 2) return cached;
    std::string bytes(in.read_compact_u32(), '\0');
    in.read_bytes(bytes.data(), bytes.size());
    if (mode == 2) cached = bytes;
    return bytes;
  }

  std::string m_first;
  std::string m_second;
  std::uint32_t m_offset = 0;
};

// A payload put together by hand in the uncompact form (lengths 4 bytes
// big-endian).
class payload_builder {
 public:
  payload_builder& flags(std::uint8_t f) { return u8(f); }
  payload_builder& u8(std::uint8_t v) {
    m_bytes.push_back(char(v));
    return *this;
  }
  payload_builder& u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) m_bytes.push_back(char(v >> shift));
    return *this;
  }
  payload_builder& piece(const std::string& bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    m_bytes += bytes;
    return *this;
  }
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

}  // namespace jorm_test
