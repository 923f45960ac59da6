// Quality profiles on the decoder: the list offered to the user interface,
// and what a profile applied before ServerInit makes the first requests ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/client_messages.h"
#include "decoder/decoder_harness.h"

namespace jorm_test {
namespace {

TEST(profile_list, labelled_rows_in_table_order) {
  // The stale row is there to be lost: the 15 rows and the exact first row hold only if
  // get_id_text replaces the list's contents instead of appending.
  jorm::decoder::id_text_list list = {{{"id", "stale"}}};
  jorm::decoder::get_id_text(list);
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list.front(), (std::map<std::string, std::string>{{"id", "best_quality"}, {"text", "Best Quality"}}));
  EXPECT_EQ(list.back().at("id"), "JORM_16_lowest_lossy");
  EXPECT_EQ(list[2].at("text"), "Full Color (32-bit Color, ZRLE)");
  for (const auto& row : list) {
    // These two names are kept off the list, yet best_quality_ZRLE can still be applied, as the
    // first profile case shows.
    EXPECT_NE(row.at("id"), "best_quality_ZRLE");
    EXPECT_NE(row.at("id"), "best_quality_JORM");
  }
}

struct profile_case {
  const char* name;
  const char* profile;
  std::uint8_t bpp, depth, true_colour;
  std::uint16_t red_max, green_max, blue_max;
  std::uint8_t red_shift;
  // The fixed list fills indexes 0 to 9, so this value is read at index 10: 16 for the ZRLE
  // profiles, 19 for the JORM one.
  std::int32_t encoding;  // the one asked for, after the fixed list
  std::uint8_t flags;     // of the first request
  const char* log;        // a line the application logs, or null
};

// In the lossy row, 2 << 2 | 1 << 5 is 8 + 32 = 40: JPEG level 2 in bits 2-4 plus the lossy bit.
// The last three rows share the starting format, 8 bits without true colour, so only the log line
// tells a rejected name from an empty one.
const std::vector<profile_case> profile_cases = {
    {"best_quality_zrle_not_offered_but_applied", "best_quality_ZRLE", 16, 16, 1, 31, 63, 31, 11, 16, 0,
     "changed encoding format request:"},
    {"zrle_3_has_depth_6", "ZRLE_3", 8, 6, 1, 1, 1, 1, 2, 16, 0, nullptr},
    {"jorm_16_lowest_lossy", "JORM_16_lowest_lossy", 16, 16, 1, 31, 63, 31, 11, 19, 2 << 2 | 1 << 5, nullptr},
    // Unknown names leave the profile the decoder started with.
    {"letter_case_matters", "zrle_24", 8, 8, 0, 0, 0, 0, 0, 16, 0, "invalid pixel format zrle_24"},
    {"unknown_name", "no_such_profile", 8, 8, 0, 0, 0, 0, 0, 16, 0, "invalid pixel format no_such_profile"},
    {"empty_name_changes_nothing", "", 8, 8, 0, 0, 0, 0, 0, 16, 0, "pixel_req:"},
};

class profile_application : public ::testing::TestWithParam<profile_case> {};

TEST_P(profile_application, first_batch) {
  const profile_case& c = GetParam();
  log_lines log;
  decoder_harness h;
  // The profile must be posted and its task run before ServerInit is fed, because the first batch
  // is built from whatever profile is current then.
  h.dec->post_pixel_request(c.profile);
  h.executor.execute_tasks();
  server_script s;
  h.feed(s.handshake().server_init(32, 16).take());
  // The handshake answers come first in the sent bytes and are not client messages, so they are
  // cut off by length before parsing.
  const std::vector<client_message> sent =
      parse_client_messages(h.transport->sent().substr(client_handshake().size()));
  const auto formats = of_type(sent, client_type::set_pixel_format);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].bpp, c.bpp);
  EXPECT_EQ(formats[0].depth, c.depth);
  EXPECT_EQ(formats[0].true_colour, c.true_colour);
  EXPECT_EQ(formats[0].big_endian, 0);
  EXPECT_EQ(formats[0].red_max, c.red_max);
  EXPECT_EQ(formats[0].green_max, c.green_max);
  EXPECT_EQ(formats[0].blue_max, c.blue_max);
  EXPECT_EQ(formats[0].red_shift, c.red_shift);
  const auto encodings = of_type(sent, client_type::set_encodings);
  ASSERT_EQ(encodings.size(), 1u);
  // Guards the read of index 10 below, which would otherwise run past a short list.
  ASSERT_GE(encodings[0].encodings.size(), 11u);
  EXPECT_EQ(encodings[0].encodings[10], c.encoding);
  const auto requests = of_type(sent, client_type::update_request);
  ASSERT_EQ(requests.size(), 1u);
  // Zero also means the incremental bit is clear, so the first request asks for the whole screen.
  EXPECT_EQ(requests[0].flags, c.flags);
  if (c.log) EXPECT_TRUE(logged(log, c.log));
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(names, profile_application, ::testing::ValuesIn(profile_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jorm_test
