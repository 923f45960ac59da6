// The clipboard exchange of the viewing side: local text out with the next
// request, the server's text onto the local clipboard, Latin-1 for a server
// without Unicode clipboard text, and both cleared when it is turned off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/viewer_fixture.h"
#include "streams/limits.h"
#include "support/case_names.h"

namespace jorm_test {
namespace {

using qor_test::operator<<;

// Tells the decoder the server takes UTF-8 cut text.
void unicode_server(viewer& v) {
  server_script s;
  // The rectangle is 0 x 0, so no pixel data follows it.
  v.h.feed(s.update(1).rect(0, 1, 0, 0, -159).take());
}

std::string server_cut_text(const std::string& text) {
  server_script s;
  // Message type 3, three padding bytes, then the length in bytes as 32 bits and the text without
  // a terminator.
  s.u8(3).u8(0).u8(0).u8(0).u32(static_cast<std::uint32_t>(text.size())).raw(text);
  return s.take();
}

TEST(clipboard_off, in_normal_operation_sends_one_empty_text_and_clears_the_local_one) {
  viewer v;
  v.dec().post_clipboard_enabled(false);
  v.run();
  // Posted calls take effect when run() executes them, and sent() hands out the messages since its
  // last call, so the order is post, run, sent.
  const std::vector<client_message> m = v.sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].type, client_type::cut_text);
  EXPECT_EQ(m[0].text, "");
  EXPECT_EQ(v.clip.clipboard->set_texts(), std::vector<std::string>{""});
  EXPECT_EQ(v.h.transport->clipboard_enabled().back(), false);
  // Turning it on again sends nothing.
  v.dec().post_clipboard_enabled(true);
  v.run();
  EXPECT_TRUE(v.sent().empty());
  EXPECT_EQ(v.h.transport->clipboard_enabled().back(), true);
}

TEST(clipboard_off, before_the_stream_is_ready_only_reports) {
  decoder_harness h;
  h.dec->post_clipboard_enabled(false);
  h.executor.execute_tasks();
  EXPECT_EQ(h.transport->sends(), 0);
  // The first entry, true, is the state reported before the switch was turned; the call adds just
  // the false.
  EXPECT_EQ(h.transport->clipboard_enabled(), (std::vector<bool>{true, false}));
}

TEST(clipboard_off, a_failing_local_clipboard_is_dropped) {
  viewer v;
  v.clip.clipboard->fail_set = true;
  v.dec().post_clipboard_enabled(false);
  v.run();
  // The failing local clipboard must not keep the server from getting its empty text, nor the new
  // state from being reported.
  EXPECT_EQ(of_type(v.sent(), client_type::cut_text).size(), 1u);
  EXPECT_EQ(v.h.transport->clipboard_enabled().back(), false);
}

struct outgoing_case {
  const char* name;
  bool unicode_server;
  bool clipboard_on;
  bool control_on;
  std::string local;
  // Null and "" differ: "" expects one message with an empty text, null expects no message at all.
  const char* wire;  // null: no cut text
};

class outgoing_text : public testing::TestWithParam<outgoing_case> {};

TEST_P(outgoing_text, leaves_with_the_next_request) {
  const outgoing_case& c = GetParam();
  viewer v;
  if (c.unicode_server) unicode_server(v);
  if (!c.clipboard_on) v.dec().post_clipboard_enabled(false);
  if (!c.control_on) v.dec().post_control_enabled(false);
  v.run();
  // Discards what the setup sent, such as the empty text from turning the clipboard off, which
  // would otherwise be counted below.
  v.sent();
  // The change comes after the switches have been run, so it meets the final settings of the case.
  v.clip.clipboard->change(c.local);
  v.dec().post_request(true);
  v.run();
  const std::vector<client_message> m = v.sent();
  const std::vector<client_message> texts = of_type(m, client_type::cut_text);
  if (!c.wire) {
    EXPECT_TRUE(texts.empty());
  } else {
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.wire);
  }
  // The request follows the text in the same batch.
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back().type, client_type::update_request);
}

// The two UTF-8 bytes C3 A9 are one character, which Latin-1 writes as the single byte E9; a
// server that takes Unicode gets the bytes unchanged.
INSTANTIATE_TEST_SUITE_P(
    texts, outgoing_text,
    testing::Values(outgoing_case{"latin1_server", false, true, true, "caf\xC3\xA9", "caf\xE9"},
                    outgoing_case{"unicode_server", true, true, true, "caf\xC3\xA9", "caf\xC3\xA9"},
                    outgoing_case{"empty_text", false, true, true, "", ""},
                    outgoing_case{"clipboard_off", false, false, true, "x", nullptr},
                    outgoing_case{"control_off", false, true, false, "x", nullptr}),
    by_name());

TEST(outgoing_text, an_unchanged_clipboard_sends_nothing) {
  viewer v;
  v.dec().post_request(true);
  v.run();
  // A request alone doesn't resend the clipboard; a text goes out when the local one has changed.
  EXPECT_TRUE(of_type(v.sent(), client_type::cut_text).empty());
}

TEST(outgoing_text, local_clipboard_changed_before_server_init_goes_with_the_first_batch) {
  sched_test::driven_clock clock(0);
  bound_clipboard clip;
  // The text is set before the decoder exists, so it must be picked up without a later change to
  // announce it.
  clip.clipboard->change("early");
  decoder_harness h;
  server_script s;
  h.feed(s.handshake().server_init(16, 16).take());
  // The client's handshake bytes come first and are no messages; left in, the parser would take
  // the first of them for a message type.
  const std::vector<client_message> m =
      parse_client_messages(h.transport->take_sent().substr(client_handshake().size()));
  const std::vector<client_message> texts = of_type(m, client_type::cut_text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "early");
  EXPECT_EQ(m.back().type, client_type::update_request);
}

struct long_case {
  const char* name;
  bool unicode_server;
  std::string local;
  // Counted in bytes as sent, which is also how the limit is measured.
  std::size_t sent;
};

class long_text : public testing::TestWithParam<long_case> {};

// The server keeps at most max_cut_text bytes of a text; more would only
// overrun its input.
TEST_P(long_text, is_cut_to_what_a_server_keeps) {
  const long_case& c = GetParam();
  viewer v;
  if (c.unicode_server) unicode_server(v);
  v.sent();
  v.clip.clipboard->change(c.local);
  v.dec().post_request(true);
  v.run();
  const std::vector<client_message> texts = of_type(v.sent(), client_type::cut_text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text.size(), c.sent);
  // Comparing with a prefix of the UTF-8 input also holds for the Latin-1 case, because its
  // letters are ASCII and the same in both encodings.
  EXPECT_EQ(texts[0].text, c.local.substr(0, c.sent));
}

constexpr std::size_t cut = jorm::max_cut_text;

// The last text is one byte over the limit. Cutting it exactly there would leave a lone C3, so the
// result is one byte shorter than the limit.
INSTANTIATE_TEST_SUITE_P(
    sizes, long_text,
    testing::Values(long_case{"exactly_the_limit", true, std::string(cut, 'a'), cut},
                    long_case{"latin1_over", false, std::string(cut + 5, 'a'), cut},
                    // A two-byte character across the limit is left out whole.
                    long_case{"utf8_character_across", true, std::string(cut - 1, 'a') + "\xC3\xA9", cut - 1}),
    by_name());

struct incoming_case {
  const char* name;
  bool unicode_server;
  bool control_on;
  std::string wire;
  // Each text expected to be set locally, in order; an empty list means the clipboard was never
  // touched.
  std::vector<std::string> local;
};

class incoming_text : public testing::TestWithParam<incoming_case> {};

TEST_P(incoming_text, reaches_the_local_clipboard) {
  const incoming_case& c = GetParam();
  viewer v;
  if (c.unicode_server) unicode_server(v);
  if (!c.control_on) v.dec().post_control_enabled(false);
  v.run();
  v.h.feed(server_cut_text(c.wire));
  EXPECT_EQ(v.clip.clipboard->set_texts(), c.local);
  // A text that is not taken must still be read to its end, or the decoder would not be back at
  // the start of a message.
  EXPECT_EQ(v.h.state(), jorm::decoder::state_message);
}

INSTANTIATE_TEST_SUITE_P(
    texts, incoming_text,
    testing::Values(incoming_case{"latin1", false, true, "caf\xE9", {"caf\xC3\xA9"}},
                    incoming_case{"utf8", true, true, "caf\xC3\xA9", {"caf\xC3\xA9"}},
                    incoming_case{"control_off", false, false, "x", {}}),
    by_name());

TEST(incoming_text, not_taken_while_the_exchange_is_off) {
  viewer v;
  v.dec().post_clipboard_enabled(false);
  v.run();
  v.h.feed(server_cut_text("secret"));
  // The one empty entry comes from turning the exchange off; the server's text must add none.
  EXPECT_EQ(v.clip.clipboard->set_texts(), std::vector<std::string>{""});
}

TEST(incoming_text, a_failing_local_clipboard_keeps_the_stream) {
  viewer v;
  v.clip.clipboard->fail_set = true;
  server_script s;
  // Both messages arrive in one piece, so the pixel below turns green only if decoding went on at
  // the right byte after the failed set.
  v.h.feed(server_cut_text("x") + s.update(1).rect(0, 0, 1, 1, 0).raw_pixels(1, 1, 0xFF00FF00u).take());
  EXPECT_EQ(v.h.state(), jorm::decoder::state_message);
  EXPECT_EQ(v.frame0().pixel(0, 0), 0xFF00FF00u);
}

}  // namespace
}  // namespace jorm_test
