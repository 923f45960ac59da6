// A recorded server stream gives the same states, answers and pictures
// whether it arrives whole, one byte at a time or in growing pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder_harness.h"
#include "decoder/session_outcome.h"
#include "jpeg/jpeg_encoder.h"
#include "protocol/encodings.h"
#include "support/wait_until.h"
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

  const qor_test::held_clock clock;
  decoder_harness bytewise;
  bytewise.dec->post_pixel_request("ZRLE_24");
  bytewise.executor.execute_tasks();
  bytewise.feed_bytewise(stream);
  EXPECT_EQ(outcome_of(bytewise), whole);
  EXPECT_EQ(run_session(stream, true), whole);
}

}  // namespace
}  // namespace jorm_test

namespace jorm_test {
namespace {

// Two JPG rectangles (the second reusing the cached header pieces) land
// where they belong, near the picture, fed whole or byte by byte.
TEST(jpg_rects, drawn_near_the_picture) {
  const zrle_test::frame source = [] {
    zrle_test::frame f{64, 48, std::vector<std::uint32_t>(64 * 48)};
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) f.at(x, y) = zrle_test::rgb(60 + x, 80 + y, 120);
    return f;
  }();
  jorm::jpeg_encoder jpeg;
  server_script s;
  s.handshake().server_init(64, 48);
  s.update(2);
  for (const vopa_abi::Rect r : {vopa_abi::Rect{0, 0, 32, 16}, vopa_abi::Rect{32, 16, 32, 32}}) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(source.pixels.data());
    const jorm::jpg_rect prepared = jpeg.prepare(base, 64 * 4, r, 1, false, jorm::pixel_format{});
    jpeg.write(s.out, r, prepared);
  }
  const std::string stream = s.take();
  const session_outcome whole = run_session(stream, false);
  ASSERT_EQ(whole.allocations, 1u);
  EXPECT_EQ(whole.presents[0], 1);
  EXPECT_EQ(whole.bad_calls, 0);
  const auto near = [&](int x, int y) {
    const std::uint32_t got = whole.frame_pixels[0][std::size_t(y) * 64 + x];
    const std::uint32_t want = source.pixels[std::size_t(y) * 64 + x];
    for (int shift : {0, 8, 16})
      if (std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > 12) return false;
    return (got >> 24) == 0xFF;
  };
  EXPECT_TRUE(near(0, 0));
  EXPECT_TRUE(near(31, 15));
  EXPECT_TRUE(near(63, 47));
  EXPECT_EQ(whole.frame_pixels[0][20 * 64 + 5], 0u);  // between the rectangles: untouched
  EXPECT_EQ(run_session(stream, true), whole);
}

}  // namespace
}  // namespace jorm_test

namespace jorm_test {
namespace {

// On the codec's pool, with bytes arriving from one thread and the frames
// shown from another, the session ends as it does on a test's executor.
TEST(pool_decoder, a_recorded_session_on_the_codec_pool) {
  const std::string stream = recorded_session();
  const session_outcome expected = run_session(stream, false);

  vopa::refc_obj<capture_transport> t(new capture_transport);
  vopa::refc_obj<jorm::decoder> dec(new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(t)));
  dec->post_pixel_request("ZRLE_24");
  std::thread shower([&] {
    // The main program's side: shows every frame it is handed.
    qor_test::wait_until(
        [&] {
          for (const auto& a : t->allocations())
            if (a.frame) a.frame->finish_presents();
          return t->closes() == 1;
        },
        std::chrono::seconds(20));
  });
  for (std::size_t at = 0, length = 1; at < stream.size(); at += length, length = length % 97 + 1)
    dec->received(vopa::netbuf::from_buffer(stream.data() + at,
                                            static_cast<int>(std::min(length, stream.size() - at))));
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        const auto a = t->allocations();
        return a.size() == 3 && a[2].frame && a[2].frame->presents() == 1;
      },
      std::chrono::seconds(20)));
  dec->stop();
  EXPECT_TRUE(qor_test::wait_until([&] { return t->closes() == 1; }, std::chrono::seconds(20)));
  shower.join();
  const auto allocations = t->allocations();
  ASSERT_EQ(allocations.size(), 3u);
  EXPECT_EQ(allocations[2].frame->pixels(), expected.frame_pixels[2]);
  EXPECT_EQ(t->states().back(), jorm::decoder::state_stopped);
  dec.reset();
}

}  // namespace
}  // namespace jorm_test
