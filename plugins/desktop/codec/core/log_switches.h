#pragma once

#include <cstdint>

namespace jorm {

// The codec's debug-log channels: bit numbers of the process-wide mask taken
// from the environment variable "QOR_JORM_DEBUG". Bit 0 also enables the
// general encoder lines and bit 2 the general decoder lines.
enum log_channel : unsigned {
  log_encoder = 0,
  log_encoder_user_active = 1,
  log_decoder = 2,
  log_decoder_cursor = 3,
  log_decoder_in_mouse = 4,
  log_decoder_in_kbd = 5,
  log_encoder_out_kbd = 6,
  log_jorm_cb = 7,
  log_win8 = 8,
  log_winXP = 9,
  log_osx = 10,
  log_lnx = 11,
  log_clipboard = 12,
  log_proxy = 13,
  log_encoder_raw_kbd = 25,
};

// Reads "QOR_JORM_DEBUG" and logs the enabled channels under "jorm_log";
// only the first call in the process does anything.
void init_logging();

// Whether a channel's lines are on; cheap, test it before building a line.
bool log_on(log_channel channel);
std::uint32_t log_mask();

// Parses a setting of the variable: a decimal integer (negative values give
// their 32-bit form); null, empty, unparsable or out-of-range text gives 0.
std::uint32_t parse_log_mask(const char* text);

// The channel name of a bit ("encoder", ...), null for a bit without one.
const char* log_channel_name(unsigned bit);

// Makes mask the mask and logs it as init_logging does. init_logging uses it
// once; tests use it to switch channels.
void apply_log_mask(std::uint32_t mask);

}  // namespace jorm
