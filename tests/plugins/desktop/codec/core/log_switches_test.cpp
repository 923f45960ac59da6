/*
 * Pins how the debug variable becomes log switches: its text is parsed to a 32-bit mask, the mask
 * is applied to process-wide state, and the log then lists the channels the mask names. log_mask
 * and log_on read that state back, while log_lines captures what is written in the meantime.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/log_switches.h"
#include "core/test_log_lines.h"

namespace {

using lines = std::vector<std::string>;

TEST(LogSwitches, ParsesTheVariableAsADecimalMask) {
  const struct {
    // Text that is no decimal number in range gives 0. Negative numbers wrap to 32 bits, so -1
    // sets every bit, but -2147483649 gives 0 and not its low 32 bits, 0x7fffffff.
    const char* text;
    std::uint32_t mask;
  } cases[] = {
      {nullptr, 0},         {"", 0},         {"0", 0},
      {"5", 5},             {"33554432", 1u << 25}, {"abc", 0},
      {"0x10", 0},          {"-1", 0xffffffffu}, {"4294967295", 0xffffffffu},
      {"4294967296", 0},    {"-2147483649", 0}, {"99999999999999999999", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jorm::parse_log_mask(c.text), c.mask) << (c.text ? c.text : "(null)");
}

TEST(LogSwitches, AppliedMaskSwitchesChannelsAndLogsTheirNames) {
  jorm_test::log_lines log;
  // Bit 20 has no channel: it is kept in the mask but names nothing.
  const std::uint32_t mask = 1u << 0 | 1u << 2 | 1u << 13 | 1u << 20 | 1u << 25;
  jorm::apply_log_mask(mask);
  // The decimal mask, here 34611205, comes first, then the names in ascending bit order.
  EXPECT_EQ(log.written(), (lines{"jorm_log: log: " + std::to_string(mask), "jorm_log: encoder",
                                  "jorm_log: decoder", "jorm_log: proxy",
                                  "jorm_log: encoder_raw_kbd"}));
  EXPECT_EQ(jorm::log_mask(), mask);
  EXPECT_TRUE(jorm::log_on(jorm::log_encoder));
  EXPECT_TRUE(jorm::log_on(jorm::log_encoder_raw_kbd));
  EXPECT_FALSE(jorm::log_on(jorm::log_encoder_user_active));
  EXPECT_FALSE(jorm::log_on(jorm::log_clipboard));
  jorm::apply_log_mask(0);
  EXPECT_FALSE(jorm::log_on(jorm::log_encoder));
}

TEST(LogSwitches, ChannelNamesByBit) {
  const char* expected[32] = {"encoder", "encoder_user_active", "decoder", "decoder_cursor",
                              "decoder_in_mouse", "decoder_in_kbd", "encoder_out_kbd", "jorm_cb",
                              "win8", "winXP", "osx", "lnx", "clipboard", "proxy"};
  expected[25] = "encoder_raw_kbd";
  // Entries of expected without an initializer are null, so a bit without a channel compares as
  // "-" on both sides.
  for (unsigned bit = 0; bit < 32; ++bit) {
    const char* name = jorm::log_channel_name(bit);
    EXPECT_EQ(name ? std::string(name) : "-", expected[bit] ? expected[bit] : "-") << bit;
  }
}

// Each case runs in a process of its own, so this is the process's first
// start of the codec's logging.
TEST(LogSwitches, InitLoggingReadsTheEnvironmentOnce) {
  jorm_test::log_lines log;
  ::setenv("QOR_JORM_DEBUG", "4104", 1);  // decoder_cursor and clipboard
  jorm::init_logging();
  ::setenv("QOR_JORM_DEBUG", "1", 1);
  // The changed variable must have no effect here: the mask stays 4104, which is 4096 + 8 or bits
  // 12 and 3, and no further lines are logged.
  jorm::init_logging();
  ::unsetenv("QOR_JORM_DEBUG");
  EXPECT_EQ(jorm::log_mask(), 4104u);
  EXPECT_EQ(log.written(),
            (lines{"jorm_log: log: 4104", "jorm_log: decoder_cursor", "jorm_log: clipboard"}));
}

}  // namespace
