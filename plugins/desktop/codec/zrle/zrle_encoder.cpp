/*
 * Turns a rectangle into compressed ZRLE output in two stages: encode_zrle_tiles fills a
 * zrle_bands with uncompressed tiles, and compress_zrle_bands deflates as many of those bands as
 * the output limit lets through. The result may cover only the top of the rectangle, and the write
 * functions report whether it was whole. The rectangles pass through the one deflater held by the
 * encoder, so bytes compressed but not sent would leave the peer's inflater out of step; the try
 * functions restore a snapshot in that case.
 */
#include "zrle/zrle_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "base/exception.h"
#include "zrle/compact_pixel.h"
#include "zrle/tile_encoder.h"

namespace jorm {

namespace {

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
  // A budget of 1000 with 400 bytes held leaves 600; once it is used up the limit is 1, which
  // still lets one band through.
  const std::uint64_t left = context.byte_budget > held ? context.byte_budget - held : 1;
  return std::clamp<std::uint64_t>(left, 1, zrle_max_output);
}

// The compressed bound of one band's worst case.
std::uint64_t band_bound(std::int32_t width, int cpixel_bytes) {
  // A width of 100 at 3 bytes gives 100 * 192 + 1 + 1 = 19202, and 19202 + 11 + 0 = 19213.
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  const std::uint64_t worst = w * (64 * static_cast<std::uint64_t>(cpixel_bytes)) + 1 + w / 64;
  return worst + 11 + 5 * (worst / 32768);
}

void write_result(zrle_encoder& encoder, zrle_context& context, const zrle_result& result) {
  stream_out& out = encoder.out;
  out.write_rect_header(result.encoded, encoding_zrle);
  out.write_compact_u32(static_cast<std::uint32_t>(result.data.size()));
  out.write_netbuf(result.data);
  // Only the part actually encoded is recorded, which may be less than the rectangle asked for.
  context.sent_exact.add_rect(result.encoded);
}

void write_empty_raw(zrle_encoder& encoder) { encoder.out.write_rect_header({0, 0, 0, 0}, 0); }

}  // namespace

zrle_bands::source zrle_source_of(const zrle_encoder& encoder, const zrle_context& context) {
  return {context.translator, context.pixel_base, context.stride, encoder.client_format.bpp / 8};
}

void encode_zrle_tiles(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                       zrle_bands& bands) {
  const std::uint64_t limit = output_limit(encoder, context);
  deflater_of(encoder);
  const compact_pixel cpixel = compact_pixel_of(encoder.client_format);
  if (cpixel.bytes == 0 || rect.width <= 0 || rect.height <= 0) {
    // An empty rectangle clears the bands left from an earlier call, so that compressing them
    // yields no data.
    bands.encode(zrle_source_of(encoder, context), cpixel, {rect.left, rect.top, 0, 0}, limit);
    return;
  }
  if (band_bound(rect.width, cpixel.bytes) > zrle_max_output)
    throw vopa::exception("ZRLE: not enough space for first line?");
  bands.encode(zrle_source_of(encoder, context), cpixel, rect, limit);
}

zrle_result compress_zrle_bands(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                                const zrle_bands& bands) {
  zrle_result result;
  if (bands.bands().empty()) return result;
  const std::uint64_t limit = output_limit(encoder, context);
  const std::uint64_t bound = band_bound(rect.width, compact_pixel_of(encoder.client_format).bytes);
  zlib_stream& deflater = deflater_of(encoder);
  result.encoded = {rect.left, rect.top, rect.width, 0};
  for (const zrle_bands::MemItem& b : bands.bands()) {
    deflater.compress(result.data, bands.bytes() + b.offset, b.size);
    result.encoded.height = b.bottom - rect.top;
    // Tested after compressing, so the first band goes out whatever the limit; the loop stops when
    // another worst-case band might not fit.
    if (static_cast<std::uint64_t>(result.data.size()) + bound > limit) break;
  }
  // The sync flush ends the data on a byte boundary and lets the peer inflate everything so far,
  // while the stream and its window stay open for the next rectangle.
  deflater.compress_flush(result.data, Z_SYNC_FLUSH);
  return result;
}

namespace {

// The encoder's own band buffers, or buffers for this one call when it has
// none.
zrle_bands& bands_for(zrle_encoder& encoder, std::unique_ptr<zrle_bands>& own) {
  if (encoder.bands) return *encoder.bands;
  own = std::make_unique<zrle_bands>();
  return *own;
}

}  // namespace

zrle_result encode_zrle(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect) {
  std::unique_ptr<zrle_bands> own;
  zrle_bands& bands = bands_for(encoder, own);
  encode_zrle_tiles(encoder, context, rect, bands);
  return compress_zrle_bands(encoder, context, rect, bands);
}

bool write_zrle_result(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                       const zrle_result& result) {
  if (result.data.empty()) {
    write_empty_raw(encoder);
    return false;
  }
  write_result(encoder, context, result);
  return result.encoded.height == rect.height;
}

bool write_zrle_or_raw(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect) {
  return write_zrle_result(encoder, context, rect, encode_zrle(encoder, context, rect));
}

// `limit` goes in as the largest size accepted, with 0 accepting anything, even part of the
// rectangle, and comes out as 1 when the result was written or 0 when it was dropped. With 5000, a
// whole result of 4200 bytes is written and one of 5200 is not.
bool try_zrle_bands(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                    const zrle_bands& bands, std::uint32_t& limit) {
  zlib_holder snapshot(new zlib_stream);
  // Must precede the compression, which changes the stream's state.
  snapshot->copy_from(&deflater_of(encoder));
  const zrle_result result = compress_zrle_bands(encoder, context, rect, bands);
  const bool whole = !result.data.empty() && result.encoded.height == rect.height;
  if (limit == 0 || (whole && static_cast<std::uint64_t>(result.data.size()) <= limit)) {
    limit = 1;
    return write_zrle_result(encoder, context, rect, result);
  }
  limit = 0;
  encoder.deflater = snapshot;
  return false;
}

bool try_zrle(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
              std::uint32_t& limit) {
  // A first rectangle tried as JPG finds no deflater yet: encoding the
  // tiles creates it, so the snapshot has a state to keep.
  std::unique_ptr<zrle_bands> own;
  zrle_bands& bands = bands_for(encoder, own);
  encode_zrle_tiles(encoder, context, rect, bands);
  return try_zrle_bands(encoder, context, rect, bands, limit);
}

}  // namespace jorm
