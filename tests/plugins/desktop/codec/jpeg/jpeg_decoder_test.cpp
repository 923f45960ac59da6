/*
 * Runs the JPEG decoder on payloads from the real encoder and on payloads built by hand, and
 * checks the pixels, the draw calls, the bytes consumed and the exact failure text. An image
 * travels as a first piece (up to its DHT marker), a second piece (up to SOS) and the scan data,
 * with an offset telling where the rectangle's size is patched into the first piece. The decoder
 * keeps pieces between rectangles, so the order of payloads within a test matters, and a test that
 * needs an empty cache makes a new decoder.
 */
#include "jpeg/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "support/exception_text.h"
#include "jpeg_test_images.h"
#include "jpg_wire.h"
#include "streams/incomplete.h"
#include "tls/log_capture.h"

namespace {

using jorm_test::frame_kind;

// One step of the sequence below; `level` and `viewer_16bit` go to the encoder through `send`.
struct rect_case {
  vopa_abi::Rect rect;
  std::uint32_t level;
  bool viewer_16bit;
};

// One connection's rectangles of every kind of header use (both pieces
// new, cached, own tables, new level), decoded by our decoder and, after a
// plain reassembly, by tjDecompress2: the pixels must be the same.
TEST(JpegDecoder, DrawsWhatThePeerDecodesFromTheReassembledPieces) {
  // The order is part of the test: encoder and decoder live through all the cases, so a later one
  // can rely on pieces sent earlier. Sizes such as 33 x 17 and 1 x 1 do not fill whole 16-pixel
  // blocks, and the last case returns to level 1 after level 4.
  const rect_case cases[] = {
      {{0, 0, 16, 16}, 1, false},  {{16, 8, 33, 17}, 1, false}, {{0, 0, 160, 120}, 1, false},
      {{5, 7, 20, 32}, 1, false},  {{40, 30, 21, 32}, 1, false}, {{0, 100, 160, 20}, 2, false},
      {{3, 3, 1, 1}, 2, false},    {{64, 0, 64, 64}, 1, true},   {{9, 50, 100, 3}, 4, false},
      {{0, 0, 16, 16}, 1, false},
  };
  const auto f = jorm_test::make_frame(frame_kind::mixed, 160, 120);
  for (const bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "plain");
    // New for each header form, so both runs start with empty caches and send their pieces again.
    jorm::jpeg_encoder encoder;
    jorm::jpeg_decoder decoder;
    jorm_test::plain_receiver peer;
    jorm_test::canvas drawn(f.width, f.height);
    for (const rect_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << " " << c.rect.width
                                      << "x" << c.rect.height << " level " << c.level);
      const jorm_test::sent s = jorm_test::send(encoder, f, c.rect, c.level, c.viewer_16bit, compact);
      drawn.calls.clear();
      // Every byte must be consumed. A shortfall stops the test, because the later cases build on
      // this one's cached pieces.
      ASSERT_EQ(jorm_test::receive(decoder, drawn, s.bytes, compact), s.bytes.size());
      const std::vector<std::uint8_t> expected =
          jorm_test::peer_decode(peer.image(s.bytes, compact), c.rect.width, c.rect.height);
      // An empty result means the reference itself decoded nothing, and a comparison would say
      // nothing about our decoder.
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(drawn.area(c.rect), expected);
      EXPECT_FALSE(drawn.outside);
      // Batches of 16 rows from the top, each as wide as the rectangle.
      ASSERT_EQ(drawn.calls.size(), std::size_t(c.rect.height + 15) / 16);
      for (std::size_t i = 0; i < drawn.calls.size(); ++i) {
        // For the rectangle at top 8 with 17 rows the batches start at 8 and 24.
        EXPECT_EQ(drawn.calls[i].top, c.rect.top + int(i) * 16);
        EXPECT_EQ(drawn.calls[i].width, c.rect.width);
      }
    }
  }
}

// The first piece of a 16 x 16 image whose frame header claims 65000 x
// 65000 and a header offset that points elsewhere, so patching leaves the
// claim in place.
struct huge_header {
  std::string first, second, data;
  std::uint32_t offset_elsewhere = 0;
};

// Cuts a real 16 x 16 image at its DHT and SOS markers into the three parts of a payload, then
// overwrites the size in the frame header.
huge_header huge(bool progressive) {
  const std::vector<std::uint8_t> image = jorm_test::peer_jpeg(16, 16, 80, progressive);
  const jorm::jpeg_marker_offsets at = jorm::scan_jpeg_markers(image.data(), image.size());
  huge_header h;
  const std::string whole(image.begin(), image.end());
  h.first = whole.substr(0, at.dht);
  h.second = whole.substr(at.dht, at.sos - at.dht);
  h.data = whole.substr(at.sos);
  // Height and width follow each other as big-endian 16-bit numbers, so FD E8 twice writes 65000
  // (0xFDE8) into both.
  for (std::size_t i = 0; i < 4; ++i) h.first[at.sof_height + i] = char(i % 2 == 0 ? 0xFD : 0xE8);
  // The four patched bytes then fall on offsets 6 to 9, and the size in the frame header stays as
  // it was written above.
  h.offset_elsewhere = 6;  // inside the JFIF identifier, which libjpeg then skips
  return h;
}

// On Linux ru_maxrss is in KiB. It is a high-water mark that never falls, so the difference of two
// readings shows only growth beyond the earlier peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(JpegDecoder, AHugeFrameHeaderIsRefusedBeforeDecompressionStarts) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const huge_header h = huge(progressive);
    // The flags 0x0A are 0x02 and 0x08 together: a new first piece and a new second piece, both to
    // be cached. The offset follows the first piece directly.
    const std::string payload = jorm_test::payload_builder()
                                    .flags(0x0A)
                                    .piece(h.first)
                                    .u32(h.offset_elsewhere)
                                    .piece(h.second)
                                    .piece(h.data)
                                    .bytes();
    jorm::jpeg_decoder decoder;
    jorm_test::canvas drawn(16, 16);
    const long before = peak_rss_kib();
    // The text matters, not just the failure: it shows that the comparison with the rectangle
    // refused the image, before libjpeg reported an error of its own.
    EXPECT_EQ(qor_test::failure_of([&] {
                jorm_test::receive_payload(decoder, drawn, {0, 0, 16, 16}, payload);
              }),
              "JPEG decode failed - invalid rectangle dimensions");
    EXPECT_TRUE(drawn.calls.empty());
    // 64 MiB is far below what 65000 x 65000 pixels need; at a single byte each they would already
    // take over 4 GB.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024);

    // The same decoder still decodes the next rectangle.
    jorm::jpeg_encoder encoder;
    const auto f = jorm_test::make_frame(frame_kind::photo, 16, 16);
    const jorm_test::sent s = jorm_test::send(encoder, f, {0, 0, 16, 16}, 1);
    EXPECT_EQ(jorm_test::receive(decoder, drawn, s.bytes), s.bytes.size());
    EXPECT_EQ(drawn.calls.size(), 1u);
  }
}

// A frame header as large as its rectangle passes the size check; libjpeg's
// own memory cap then stops the whole-image buffers a progressive image of
// that size would need.
TEST(JpegDecoder, LibjpegMemoryIsCapped) {
  const huge_header h = huge(true);
  const std::string payload = jorm_test::payload_builder()
                                  .flags(0x0A)
                                  .piece(h.first)
                                  .u32(static_cast<std::uint32_t>(h.first.find("\xFF\xC0") + 5))
                                  .piece(h.second)
                                  .piece(h.data)
                                  .bytes();
  jorm::jpeg_decoder decoder;
  jorm_test::canvas drawn(16, 16);
  const long before = peak_rss_kib();
  EXPECT_EQ(qor_test::failure_of([&] {
              jorm_test::receive_payload(decoder, drawn, {0, 0, 65000, 65000}, payload);
            }),
            "JPEG decode failed");
  EXPECT_TRUE(drawn.calls.empty());
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
}

// One row of the table: `name` labels a mismatch, and `failure` is the whole expected text, not a
// part of it.
struct bad_payload {
  std::string name;
  std::string payload;
  std::string failure;
};

TEST(JpegDecoder, MalformedPayloadsFail) {
  jorm::jpeg_encoder encoder;
  const auto f = jorm_test::make_frame(frame_kind::mixed, 16, 32);
  encoder.compress(f.pixels.data(), f.stride(), {0, 0, 16, 16}, 60, 2, 2, false, {});
  // Offsets and image are copied out now because the second `compress` below replaces both in the
  // encoder.
  const jorm::jpeg_marker_offsets at = encoder.offsets();
  const std::string image(reinterpret_cast<const char*>(encoder.image()), encoder.image_size());
  const std::string first = image.substr(0, at.dht);
  const std::string second = image.substr(at.dht, at.sos - at.dht);
  const std::string data = image.substr(at.sos);
  // For a 16 x 16 rectangle this is 1024 + 65536 = 66560 bytes. The first-piece case exceeds it
  // alone with 66561; the data case declares exactly 66560 after two pieces, so the three together
  // exceed it. Neither payload contains the declared bytes: the length itself must fail, rather
  // than be waited for.
  const std::uint32_t cap = 16 * 16 * 4 + 65536;
  encoder.compress(f.pixels.data(), f.stride(), {0, 0, 16, 32}, 60, 2, 2, false, {});
  const std::string larger(reinterpret_cast<const char*>(encoder.image()), encoder.image_size());
  // A 16 x 32 image sent for a 16 x 16 rectangle. As the patch goes into the APP0 segment, the
  // frame header still says 32 rows and the size check sees the difference.
  const std::string larger_image_patched_elsewhere =
      jorm_test::payload_builder()
          .flags(0x0A)
          .piece(larger.substr(0, encoder.offsets().dht))
          .u32(6)  // inside the JFIF identifier, which libjpeg then skips
          .piece(larger.substr(encoder.offsets().dht, encoder.offsets().sos - encoder.offsets().dht))
          .piece(larger.substr(encoder.offsets().sos))
          .bytes();
  // Everything but the offset is valid here. The patch needs four bytes inside the first piece: in
  // a piece of 200 bytes, offset 196 just fits and 197 does not. Offsets 0 and 1 would overwrite
  // the start of the image. An offset that fits but misses the size field passes this check and
  // fails later, in libjpeg.
  auto with_offset = [&](std::uint32_t offset) {
    return jorm_test::payload_builder().flags(0x0A).piece(first).u32(offset).piece(second).piece(data).bytes();
  };
  const bad_payload cases[] = {
      {"header offset 1", with_offset(1), "JPEG decode failed - invalid header offset"},
      {"header offset 0", with_offset(0), "JPEG decode failed - invalid header offset"},
      {"size field past the piece", with_offset(std::uint32_t(first.size()) - 3),
       "JPEG decode failed - invalid header offset"},
      {"size field at the very end", with_offset(std::uint32_t(first.size()) - 4),
       "JPEG decode failed"},
      {"size patched into the APP0 segment of a larger image", larger_image_patched_elsewhere,
       "JPEG decode failed - invalid rectangle dimensions"},
      {"data longer than the rectangle can need",
       jorm_test::payload_builder().flags(0x0A).piece(first).u32(at.sof_height).piece(second).u32(cap).bytes(),
       "JPEG decode failed - payload larger than its rectangle"},
      {"first piece longer than the rectangle can need",
       jorm_test::payload_builder().flags(0x02).u32(cap + 1).bytes(),
       "JPEG decode failed - payload larger than its rectangle"},
      {"not a JPEG", jorm_test::payload_builder().flags(0x0A).piece(first).u32(at.sof_height).piece(second).piece(std::string(64, 'x')).bytes(),
       "JPEG decode failed"},
  };
  for (const bad_payload& c : cases) {
    // A new decoder for each case, so no piece cached by an earlier payload can help or disturb
    // it.
    jorm::jpeg_decoder decoder;
    jorm_test::canvas drawn(16, 16);
    EXPECT_EQ(qor_test::failure_of([&] {
                jorm_test::receive_payload(decoder, drawn, {0, 0, 16, 16}, c.payload);
              }),
              c.failure)
        << c.name;
    EXPECT_TRUE(drawn.calls.empty()) << c.name;
  }
}

// A scan cut short: libjpeg asks for more than was declared, the rectangle
// fails, the stream stands after the payload and the cached pieces serve
// the next rectangle.
TEST(JpegDecoder, ATruncatedScanFailsAndTheConnectionGoesOn) {
  const auto f = jorm_test::make_frame(frame_kind::photo, 64, 64);
  jorm::jpeg_encoder encoder;
  jorm::jpeg_decoder decoder;
  jorm_test::canvas drawn(64, 64);

  const jorm_test::sent first = jorm_test::send(encoder, f, {0, 0, 16, 16}, 1, false, false);
  // Both pieces must be in this payload: the second half of the test depends on the decoder having
  // seen them here.
  ASSERT_EQ(first.rect.flags, 0x0A);
  // Keep the pieces, halve the scan data and declare the shorter length.
  const std::size_t data_at = first.bytes.size() - first.rect.data_length;
  const std::uint32_t half = first.rect.data_length / 2;
  // Skips the 12-byte rectangle header, as `decode` is given the rectangle directly, and stops
  // before the old length. In the example that keeps bytes 12 to 395, followed by the new length
  // 300 and 300 bytes of data.
  std::string cut = first.bytes.substr(12, data_at - 4 - 12);
  cut += jorm_test::payload_builder().u32(half).bytes() + first.bytes.substr(data_at, half);
  const std::string next = "\x01\x02";  // what follows in the stream

  const std::string stream = cut + next;
  jorm::stream_in_mem in(stream.data(), stream.size());
  EXPECT_EQ(qor_test::failure_of([&] { decoder.decode(drawn, {0, 0, 16, 16}, in); }),
            "JPEG decode failed");
  // Reading the first byte of `next` proves that the failed rectangle used up its declared payload
  // and no more.
  EXPECT_EQ(in.read_u8(), 1);

  const jorm_test::sent second = jorm_test::send(encoder, f, {16, 16, 16, 16}, 1, false, false);
  // Flags 0 mean that the encoder counts on both pieces being cached, so this rectangle decodes
  // only if the failed one left them in place.
  ASSERT_EQ(second.rect.flags, 0x00);
  // The failed rectangle may have drawn or not, which this test leaves open; only the calls of the
  // second one are counted.
  drawn.calls.clear();
  EXPECT_EQ(jorm_test::receive(decoder, drawn, second.bytes, false), second.bytes.size());
  EXPECT_EQ(drawn.calls.size(), 1u);
}

TEST(JpegDecoder, AMissingHeaderConsumesThePayloadAndDrawsNothing) {
  const auto f = jorm_test::make_frame(frame_kind::mixed, 32, 32);
  jorm::jpeg_encoder encoder;
  encoder.compress(f.pixels.data(), f.stride(), {0, 0, 16, 16}, 60, 2, 2, false, {});
  const jorm::jpeg_marker_offsets at = encoder.offsets();
  const std::string image(reinterpret_cast<const char*>(encoder.image()), encoder.image_size());

  // 0x00 brings no piece at all, while 0x08 and 0x04 bring a second piece without a first, to
  // cache or for this rectangle only.
  for (const std::uint8_t flags : {0x00, 0x08, 0x04}) {
    SCOPED_TRACE(int(flags));
    jorm_test::payload_builder b;
    b.flags(flags);
    if (flags != 0) b.piece(image.substr(at.dht, at.sos - at.dht));
    b.piece(image.substr(at.sos));
    // Made inside the loop so that no first piece is cached; with one, the payload would not lack
    // its header.
    jorm::jpeg_decoder decoder;
    jorm_test::canvas drawn(32, 32);
    log_capture log;
    // No exception is expected: the payload is read to its end, so the stream stays in step for
    // the next rectangle.
    EXPECT_EQ(jorm_test::receive_payload(decoder, drawn, {0, 0, 16, 16}, b.bytes()), b.bytes().size());
    EXPECT_TRUE(drawn.calls.empty());
    // `log` is new in every round, so the one line belongs to this payload.
    EXPECT_EQ(log.ending("jpeg: decode failed - missing header").size(), 1u);

    // Once a first piece arrives, rectangles decode.
    jorm::jpeg_encoder fresh;
    const jorm_test::sent s = jorm_test::send(fresh, f, {0, 0, 16, 16}, 1);
    EXPECT_EQ(jorm_test::receive(decoder, drawn, s.bytes), s.bytes.size());
    EXPECT_EQ(drawn.calls.size(), 1u);
  }
}

// Until the whole payload is there, every read is incomplete and nothing is
// drawn; a piece length within the cap but not yet arrived is awaited.
TEST(JpegDecoder, IncompletePayloadsAreReadAgainLater) {
  const auto f = jorm_test::make_frame(frame_kind::mixed, 40, 24);
  jorm::jpeg_encoder encoder;
  const jorm_test::sent s = jorm_test::send(encoder, f, {0, 0, 40, 24}, 1);
  jorm::jpeg_decoder decoder;
  jorm_test::canvas drawn(40, 24);
  // Tries every proper prefix, from no bytes to all but the last, so the cut also falls inside the
  // rectangle header and inside each length. One decoder serves all of them: an attempt that stops
  // halfway must not spoil the next.
  for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
    const std::string part = s.bytes.substr(0, cut);
    jorm::stream_in_mem in(part.data(), part.size());
    in.set_compact(true);
    bool incomplete = false;
    try {
      const jorm::rect_header header = in.read_rect_header();
      decoder.decode(drawn, header.rect, in);
    } catch (const jorm::incomplete&) {
      // Only `incomplete` is caught; a decode failure on a cut payload would escape and fail the
      // test.
      incomplete = true;
    }
    ASSERT_TRUE(incomplete) << cut;
  }
  EXPECT_TRUE(drawn.calls.empty());
  EXPECT_EQ(jorm_test::receive(decoder, drawn, s.bytes), s.bytes.size());
  // 24 rows are drawn in two batches, of 16 and 8 rows.
  EXPECT_EQ(drawn.calls.size(), 2u);

  // Under the rule used above a 128 x 128 rectangle allows 65536 + 65536 = 131072 bytes, so 60000
  // is acceptable. Only three of them are there, and the decoder has to ask for more instead of
  // failing.
  const std::string waiting = jorm_test::payload_builder().flags(0x02).u32(60000).bytes() + "abc";
  jorm::stream_in_mem in(waiting.data(), waiting.size());
  EXPECT_THROW(decoder.decode(drawn, {0, 0, 128, 128}, in), jorm::incomplete);
}

}  // namespace

namespace {

// A header offset that arrived with a piece for one rectangle only is kept,
// but it does not fit the cached piece the next rectangle names (here none
// at all): that rectangle fails instead of patching outside the piece.
TEST(JpegDecoder, AnOffsetFromASinglePieceIsCheckedAgainstTheCachedOne) {
  const auto f = jorm_test::make_frame(frame_kind::mixed, 16, 16);
  jorm::jpeg_encoder encoder;
  encoder.compress(f.pixels.data(), f.stride(), {0, 0, 16, 16}, 60, 2, 2, false, {});
  const jorm::jpeg_marker_offsets at = encoder.offsets();
  const std::string image(reinterpret_cast<const char*>(encoder.image()), encoder.image_size());
  // Both payloads below use these two parts; only the single one also carries a first piece.
  const std::string second = image.substr(at.dht, at.sos - at.dht), data = image.substr(at.sos);

  jorm::jpeg_decoder decoder;
  jorm_test::canvas drawn(16, 16);
  // The first piece serves this rectangle and is not cached, but the offset after it is
  // remembered. The rectangle itself decodes normally.
  const std::string single = jorm_test::payload_builder()
                                 .flags(0x09)  // first piece single, second to cache
                                 .piece(image.substr(0, at.dht))
                                 .u32(at.sof_height)
                                 .piece(second)
                                 .piece(data)
                                 .bytes();
  EXPECT_EQ(jorm_test::receive_payload(decoder, drawn, {0, 0, 16, 16}, single), single.size());
  EXPECT_EQ(drawn.calls.size(), 1u);

  // Names the cached pieces: the second is there from the payload before, the first was never
  // stored.
  const std::string cached = jorm_test::payload_builder().flags(0x00).piece(data).bytes();
  // The remembered offset makes this an error. A decoder that never received an offset logs the
  // missing header and carries on, as AMissingHeaderConsumesThePayloadAndDrawsNothing shows.
  EXPECT_EQ(qor_test::failure_of([&] {
              jorm_test::receive_payload(decoder, drawn, {0, 0, 16, 16}, cached);
            }),
            "JPEG decode failed - invalid header offset");
  // Still the single call of the first rectangle, so the failed one drew nothing.
  EXPECT_EQ(drawn.calls.size(), 1u);
}

}  // namespace
