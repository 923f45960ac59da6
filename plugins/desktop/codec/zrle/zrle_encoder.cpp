#include "zrle/zrle_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/exception.h"
#include "zrle/compact_pixel.h"
#include "zrle/tile_encoder.h"

namespace jorm {

namespace {

constexpr int band_rows = zrle_tile_size;

// The uncompressed tiles of one band of 64 rows and the band's bottom row.
// One buffer serves every band in turn: each band is compressed before the
// next is encoded, which gives the same output as encoding all bands first,
// without holding them.
struct MemItem {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  int bottom = 0;
};

// Translates one tile of the frame into 32-bit slots, row after row without
// gaps, whatever the client's pixel size.
class tile_source {
 public:
  tile_source(const zrle_context& context, int pixel_bytes) : m_context(context), m_pixel_bytes(pixel_bytes) {}

  const std::uint32_t* translate(const vopa_abi::Rect& tile) {
    const std::int64_t w = tile.width;
    if (m_pixel_bytes == 4) {
      m_context.translator.translate_rect(m_context.pixel_base, m_context.stride, tile, m_slots, w * 4);
      return m_slots;
    }
    m_context.translator.translate_rect(m_context.pixel_base, m_context.stride, tile, m_packed, w * m_pixel_bytes);
    const std::size_t count = static_cast<std::size_t>(tile.width) * static_cast<std::size_t>(tile.height);
    if (m_pixel_bytes == 1) {
      for (std::size_t i = 0; i < count; ++i) m_slots[i] = m_packed[i];
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t v;
        std::memcpy(&v, m_packed + 2 * i, 2);
        m_slots[i] = v;
      }
    }
    return m_slots;
  }

 private:
  const zrle_context& m_context;
  int m_pixel_bytes;
  std::uint32_t m_slots[zrle_tile_size * zrle_tile_size];
  std::uint8_t m_packed[zrle_tile_size * zrle_tile_size * 2];
};

zlib_stream& deflater_of(zrle_encoder& encoder) {
  if (!encoder.deflater) {
    zlib_holder created(new zlib_stream);
    created->init(zlib_stream::deflater);
    encoder.deflater = created;
  }
  return *encoder.deflater;
}

std::uint64_t output_limit(const zrle_encoder& encoder, const zrle_context& context) {
  if (context.byte_budget == 0) return zrle_max_output;
  const std::uint64_t held = encoder.out.bytes_written() - context.update_start;
  const std::uint64_t left = context.byte_budget > held ? context.byte_budget - held : 1;
  return std::clamp<std::uint64_t>(left, 1, zrle_max_output);
}

void write_result(zrle_encoder& encoder, zrle_context& context, const zrle_result& result) {
  stream_out& out = encoder.out;
  out.write_rect_header(result.encoded, encoding_zrle);
  out.write_compact_u32(static_cast<std::uint32_t>(result.data.size()));
  out.write_netbuf(result.data);
  context.sent_exact.add_rect(result.encoded);
}

void write_empty_raw(zrle_encoder& encoder) { encoder.out.write_rect_header({0, 0, 0, 0}, 0); }

}  // namespace

zrle_result encode_zrle(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect) {
  zrle_result result;
  const std::uint64_t limit = output_limit(encoder, context);
  zlib_stream& deflater = deflater_of(encoder);
  const compact_pixel cpixel = compact_pixel_of(encoder.client_format);
  if (cpixel.bytes == 0 || rect.width <= 0 || rect.height <= 0) return result;

  // The worst case of one band, and its compressed bound.
  const std::uint64_t w = static_cast<std::uint64_t>(rect.width);
  const std::uint64_t worst = w * (64 * static_cast<std::uint64_t>(cpixel.bytes)) + 1 + w / 64;
  const std::uint64_t bound = worst + 11 + 5 * (worst / 32768);
  if (bound > zrle_max_output) throw vopa::exception("ZRLE: not enough space for first line?");

  const int translated_bytes = encoder.client_format.bpp / 8;
  auto source = std::make_unique<tile_source>(context, translated_bytes);
  auto tiles = std::make_unique<tile_encoder>(cpixel.bytes, cpixel.offset);
  const std::size_t tiles_per_band = (static_cast<std::size_t>(rect.width) + zrle_tile_size - 1) / zrle_tile_size;
  MemItem item;
  item.bytes.reset(new std::uint8_t[tiles_per_band * tile_encoder::max_bytes(zrle_tile_size, band_rows, cpixel.bytes)]);

  std::uint64_t uncompressed = 0;
  result.encoded = {rect.left, rect.top, rect.width, 0};
  for (int y = 0; y < rect.height; y += band_rows) {
    // Bands go on while half of the uncompressed bytes so far is within the
    // limit; the first band always goes.
    if (y > 0 && uncompressed > 2 * limit) break;
    const int h = std::min(band_rows, rect.height - y);
    item.size = 0;
    item.bottom = rect.top + y + h;
    for (int x = 0; x < rect.width; x += zrle_tile_size) {
      const vopa_abi::Rect tile{rect.left + x, rect.top + y, std::min(zrle_tile_size, rect.width - x), h};
      const std::uint32_t* pixels = source->translate(tile);
      item.size += tiles->encode(pixels, tile.width, tile.height, item.bytes.get() + item.size);
    }
    uncompressed += item.size;

    deflater.compress(result.data, item.bytes.get(), item.size);
    result.encoded.height = item.bottom - rect.top;
    if (static_cast<std::uint64_t>(result.data.size()) + bound > limit) break;
  }
  deflater.compress_flush(result.data, Z_SYNC_FLUSH);
  return result;
}

bool write_zrle_or_raw(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect) {
  const zrle_result result = encode_zrle(encoder, context, rect);
  if (result.data.empty()) {
    write_empty_raw(encoder);
    return false;
  }
  write_result(encoder, context, result);
  return result.encoded.height == rect.height;
}

bool try_zrle(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
              std::uint32_t& limit) {
  // A first rectangle tried as JPG finds no deflater yet: it gets one here,
  // so the snapshot has a state to keep.
  zlib_holder snapshot(new zlib_stream);
  snapshot->copy_from(&deflater_of(encoder));
  const zrle_result result = encode_zrle(encoder, context, rect);
  const bool whole = !result.data.empty() && result.encoded.height == rect.height;
  if (limit == 0 || (whole && static_cast<std::uint64_t>(result.data.size()) <= limit)) {
    limit = 1;
    if (result.data.empty()) {
      write_empty_raw(encoder);
      return false;
    }
    write_result(encoder, context, result);
    return whole;
  }
  limit = 0;
  encoder.deflater = snapshot;
  return false;
}

}  // namespace jorm
