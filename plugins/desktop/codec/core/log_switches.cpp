/*
 * Keeps the process-wide mask of debug channels, one bit for each channel. The first init_logging
 * call parses the environment variable and applies the result; log_on then tests single bits of
 * the stored mask. Until that call the mask is 0 and all channels are off.
 */
#include "core/log_switches.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "log/fmt_dbg.h"

namespace jorm {

namespace {

// Written before the codec's threads start and read on every debug line;
// atomic so that a test switching channels races with nothing.
std::atomic<std::uint32_t> mask{0};

}  // namespace

const char* log_channel_name(unsigned bit) {
  switch (bit) {
    case log_encoder: return "encoder";
    case log_encoder_user_active: return "encoder_user_active";
    case log_decoder: return "decoder";
    case log_decoder_cursor: return "decoder_cursor";
    case log_decoder_in_mouse: return "decoder_in_mouse";
    case log_decoder_in_kbd: return "decoder_in_kbd";
    case log_encoder_out_kbd: return "encoder_out_kbd";
    case log_jorm_cb: return "jorm_cb";
    case log_win8: return "win8";
    case log_winXP: return "winXP";
    case log_osx: return "osx";
    case log_lnx: return "lnx";
    case log_clipboard: return "clipboard";
    case log_proxy: return "proxy";
    case log_encoder_raw_kbd: return "encoder_raw_kbd";
    default: return nullptr;
  }
}

std::uint32_t parse_log_mask(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // value.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  // Accepts both signed and unsigned 32-bit ranges: -1 and 4294967295 both turn on all 32 bits.
  if (end == text || errno == ERANGE || value < INT_MIN || value > UINT_MAX) return 0;
  return static_cast<std::uint32_t>(value);
}

void apply_log_mask(std::uint32_t value) {
  mask.store(value, std::memory_order_relaxed);
  vopa::fmt_dbg log("jorm_log");
  log.fmt_verbose("log: %1%", value);
  for (unsigned bit = 0; bit < 32; ++bit) {
    const char* name = log_channel_name(bit);
    // A set bit without a name stays in the mask and is only left out of this list.
    if ((value >> bit & 1u) != 0 && name != nullptr) log.log(0, name);
  }
}

void init_logging() {
  // The initialiser of a local static runs once, even when several threads call at the same time.
  static const bool done = [] {
    apply_log_mask(parse_log_mask(std::getenv("QOR_JORM_DEBUG")));
    return true;
  }();
  (void)done;
}

bool log_on(log_channel channel) {
  // The shift binds tighter than the and: mask 5 with channel 2 gives 5 >> 2 = 1, so it is on.
  return (mask.load(std::memory_order_relaxed) >> channel & 1u) != 0;
}

std::uint32_t log_mask() { return mask.load(std::memory_order_relaxed); }

}  // namespace jorm
