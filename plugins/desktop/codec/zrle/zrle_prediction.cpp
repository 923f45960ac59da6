#include "zrle/zrle_prediction.h"

namespace jorm {

namespace {

// What deflate leaves of tile bytes in the streams seen: tiles of many
// colours (raw or plain runs) keep most of their bytes, palette tiles far
// fewer. `margin` is how far an estimate must lie from the limit to be
// trusted.
constexpr double raw_ratio = 0.6;
constexpr double palette_ratio = 0.25;
constexpr double margin = 1.6;
// Tile bytes per pixel of few-colour areas below which ZRLE wins whatever
// JPEG would make of them: JPEG at its lowest quality still spends more on
// the sharp edges such tiles code in runs.
constexpr double few_colour_bytes_per_pixel = 0.15;

// Deflate's worst case: stored blocks of at most 16 KiB with 5-byte
// headers, and the sync flush.
std::uint64_t deflate_bound(std::uint64_t n) { return n + 5 * (n / 16384 + 1) + 16; }

}  // namespace

zrle_verdict predict_zrle(const zrle_tile_summary& summary, bool complete, double scale, std::uint64_t limit) {
  if (complete && deflate_bound(summary.bytes) <= limit) return zrle_verdict::zrle;
  const bool few_colours = summary.most_colours <= zrle_few_colours;
  const double raw = static_cast<double>(summary.raw_bytes) * scale;
  const double palette = static_cast<double>(summary.bytes - summary.raw_bytes) * scale;
  const double estimate = raw * raw_ratio + palette * palette_ratio;
  const double room = static_cast<double>(limit);
  const zrle_verdict unsure = complete ? zrle_verdict::trial : zrle_verdict::look_closer;
  if (few_colours) return unsure;
  if (estimate > room * margin) return zrle_verdict::jpg;
  if (estimate * margin < room) return complete ? zrle_verdict::zrle : unsure;
  return unsure;
}

zrle_verdict predict_zrle_alone(const zrle_tile_summary& summary, std::uint64_t pixels) {
  if (summary.most_colours <= zrle_few_colours &&
      static_cast<double>(summary.bytes) <= few_colour_bytes_per_pixel * static_cast<double>(pixels))
    return zrle_verdict::zrle;
  return zrle_verdict::look_closer;
}

}  // namespace jorm
