// A recorded server stream gives the same states, answers and pictures
// whether it arrives whole, one byte at a time or in growing pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder_harness.h"
#include "decoder/session_outcome.h"
#include "protocol/encodings.h"
#include "zrle/zrle_fixture.h"

namespace jorm_test {
namespace {

zrle_test::frame picture(int w, int h, int seed) {
  zrle_test::frame f{w, h, std::vector<std::uint32_t>(std::size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.at(x, y) = (x / 9 + y / 7 + seed) % 3 == 0 ? zrle_test::rgb(x * 2, y * 3, seed * 40) : 0x00203040;
  return f;
}

void zrle_rect(server_script& s, zrle_test::zrle_sender& sender, const vopa_abi::Rect& r) {
  s.rect(r.left, r.top, r.width, r.height, jorm::enc_zrle);
  const std::string block = sender.encode(r).data.to_string();
  s.out.write_compact_u32(static_cast<std::uint32_t>(block.size()));
  s.raw(block);
}

// A 3.9 session: full ZRLE picture, Raw and CopyRect, an empty update,
// skipped messages, a colour map, the back buffer, a size change.
std::string recorded_session() {
  server_script s;
  s.handshake(9).server_init(130, 70);
  zrle_test::zrle_sender first(picture(130, 70, 0));
  s.update(3, true);
  zrle_rect(s, first, {0, 0, 130, 70});
  s.rect(5, 5, 3, 2, jorm::enc_raw).raw_pixels(3, 2, 0x00FF8000);
  s.rect(100, 60, 8, 8, jorm::enc_copy_rect).coord(0).coord(0);
  s.update(0, true);
  s.plain().u8(2);                                             // Bell
  s.raw(std::string("\x0c\x00\x00\x0a\x00", 5)).raw(std::string(8, 'd'));  // drag and drop
  s.u8(15).raw(std::string(15, 'c'));                          // console buffer
  s.u8(1).u8(1);  // a colour map in the compact form
  s.out.set_compact(true);
  s.coord(3).coord(1).coord(0xFFFF).coord(0).coord(0x8000);
  zrle_test::zrle_sender second(picture(130, 70, 1));
  second.deflater = first.deflater;  // one connection, one deflater
  // Four announced, but the closing back-buffer rectangle ends the update.
  s.update(4, true).rect(1, 0, 0, 1, jorm::enc_back_buffer);
  zrle_rect(s, second, {64, 0, 66, 70});
  s.rect(0, 1, 1, 0, jorm::enc_back_buffer).coord(64).coord(0).coord(66).coord(70);
  s.update(2, true).rect(0, 0, 100, 50, jorm::enc_desktop_size);
  zrle_test::zrle_sender third(picture(100, 50, 2));
  third.deflater = second.deflater;
  zrle_rect(s, third, {0, 0, 100, 50});
  return s.take();
}

TEST(recorded_session, same_outcome_however_it_arrives) {
  const std::string stream = recorded_session();
  const session_outcome whole = run_session(stream, false);
  EXPECT_EQ(whole.states.back(), jorm::decoder::state_message);
  ASSERT_EQ(whole.allocations, 3u);  // frame 0, frame 1, the new frame 0
  EXPECT_EQ(whole.presents, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(whole.bad_calls, 0);
  // The new frame shows the third picture exactly.
  const zrle_test::frame expected = picture(100, 50, 2);
  for (std::size_t i = 0; i < expected.pixels.size(); ++i)
    ASSERT_EQ(whole.frame_pixels[2][i], zrle_test::opaque(expected.pixels[i])) << i;
  // The old frame 0 got frame 1's right half back.
  const zrle_test::frame back = picture(130, 70, 1);
  EXPECT_EQ(whole.frame_pixels[0][69 * 130 + 129], zrle_test::opaque(back.pixels[69 * 130 + 129]));

  decoder_harness bytewise;
  bytewise.dec->post_pixel_request("ZRLE_24");
  bytewise.executor.execute_tasks();
  bytewise.feed_bytewise(stream);
  EXPECT_EQ(outcome_of(bytewise), whole);
  EXPECT_EQ(run_session(stream, true), whole);
}

}  // namespace
}  // namespace jorm_test
