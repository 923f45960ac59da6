/*
 * Chooses between JPG and ZRLE for one rectangle and writes the chosen one, putting off costly
 * work until it is needed. The tiles are judged first, and the JPEG is compressed only if they do
 * not already settle for ZRLE; twice its size is then the limit for the second verdict. A
 * tile_look passes from the first step to the second, so the tiles are not encoded twice.
 */
#include "jpeg/jpg_rect_writer.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "zrle/zrle_prediction.h"

namespace jorm {

namespace {

// Tiles of a large rectangle first analysed as a sample: every step-th.
int sample_step(const vopa_abi::Rect& r) {
  // Partial tiles count as whole ones: 10 tiles across and 2 down make 20, so the step is 4.
  const long long tiles = (static_cast<long long>(r.width) + zrle_tile_size - 1) / zrle_tile_size *
                          ((static_cast<long long>(r.height) + zrle_tile_size - 1) / zrle_tile_size);
  return tiles >= 64 ? 8 : tiles >= 16 ? 4 : tiles >= 4 ? 2 : 1;
}

}  // namespace

zrle_verdict foretell_from_tiles(zrle_encoder& zrle, zrle_context& context, const vopa_abi::Rect& r,
                                 zrle_bands& bands, tile_look& look) {
  look = {};
  look.step = sample_step(r);
  if (look.step > 1) {
    look.sampled = bands.sample(zrle_source_of(zrle, context), compact_pixel_of(zrle.client_format), r, look.step);
    // Leaves look.complete false, so the second step knows that the tiles are still to be encoded.
    if (look.sampled.most_colours > zrle_few_colours) return zrle_verdict::look_closer;
  }
  encode_zrle_tiles(zrle, context, r, bands);
  look.complete = true;
  // A negative side becomes 0 here; cast directly, it would turn into a huge unsigned count.
  const std::uint64_t pixels = std::uint64_t(std::max(r.width, 0)) * std::uint64_t(std::max(r.height, 0));
  return predict_zrle_alone(bands.summary(), pixels);
}

zrle_verdict foretell_against_jpg(zrle_encoder& zrle, zrle_context& context, const vopa_abi::Rect& r,
                                  zrle_bands& bands, tile_look& look, std::uint64_t limit) {
  if (!look.complete) {
    // The sample can settle only for JPG; with another verdict all tiles are encoded and judged
    // again.
    if (look.sampled.tiles > 0 &&
        predict_zrle(look.sampled, false, static_cast<double>(look.step), limit) == zrle_verdict::jpg)
      return zrle_verdict::jpg;
    encode_zrle_tiles(zrle, context, r, bands);
    look.complete = true;
  }
  return predict_zrle(bands.summary(), true, 1.0, limit);
}

zrle_verdict predict_jpg_or_zrle(zrle_encoder& zrle, zrle_context& context, const vopa_abi::Rect& r,
                                 std::uint64_t limit, zrle_bands& bands) {
  tile_look look;
  if (foretell_from_tiles(zrle, context, r, bands, look) == zrle_verdict::zrle) return zrle_verdict::zrle;
  return foretell_against_jpg(zrle, context, r, bands, look, limit);
}

jpg_or_zrle write_jpg_or_zrle(jpeg_encoder& jpeg, zrle_encoder& zrle, zrle_context& context,
                              const vopa_abi::Rect& r, std::uint32_t level,
                              const pixel_format& frame_format) {
  std::unique_ptr<zrle_bands> own;
  zrle_bands* bands = zrle.bands;
  if (!bands) {
    own = std::make_unique<zrle_bands>();
    bands = own.get();
  }
  tile_look look;
  if (foretell_from_tiles(zrle, context, r, *bands, look) == zrle_verdict::zrle)
    return {false, write_zrle_result(zrle, context, r, compress_zrle_bands(zrle, context, r, *bands))};

  const bool viewer_16bit = zrle.client_format.bpp == 16;
  const jpg_rect prepared =
      jpeg.prepare(static_cast<const std::uint8_t*>(context.pixel_base),
                   context.stride, r, level, viewer_16bit, frame_format);
  std::uint32_t limit = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(prepared.jpeg_bytes() * 2, std::numeric_limits<std::uint32_t>::max()));
  switch (foretell_against_jpg(zrle, context, r, *bands, look, limit)) {
    case zrle_verdict::zrle:
      return {false, write_zrle_result(zrle, context, r, compress_zrle_bands(zrle, context, r, *bands))};
    case zrle_verdict::jpg:
      break;
    default: {
      const bool whole = try_zrle_bands(zrle, context, r, *bands, limit);
      // The limit went in even or as the 32-bit maximum, so a 1 can only come from the call; the
      // rectangle then counts as ZRLE and no JPG follows.
      if (limit == 1) return {false, whole};
      break;
    }
  }
  // Only now does the encoder note which header pieces were sent; the ZRLE returns above leave
  // that record unchanged.
  jpeg.write(zrle.out, r, prepared);
  return {true, true};
}

}  // namespace jorm
