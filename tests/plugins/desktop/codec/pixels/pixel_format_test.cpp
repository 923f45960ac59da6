// The pixel-format record on the wire, its equality, and the formats a peer
// may not send.
#include <gtest/gtest.h>

#include <string>

#include "pixels/pixel_format.h"
#include "pixels/server_init.h"
#include "streams/incomplete.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"
#include "support/exception_text.h"
#include "support/hex_text.h"

namespace {

using qor_test::bytes;
using qor_test::hex;

// Compact lengths are switched on to show that the record keeps its fixed 16 bytes regardless.
std::string wire_of(const jorm::pixel_format& f) {
  jorm::stream_out_nb out;
  out.set_compact(true);  // never used by the record
  jorm::write_pixel_format(out, f);
  out.flush();
  return out.output().to_string();
}

// Lets the reader's exceptions through, which the tests of refused and cut-off records rely on.
jorm::pixel_format read_from(const std::string& wire) {
  vopa::netbuf buffer = vopa::netbuf::from_string(wire);
  jorm::stream_in_nb in(&buffer);
  in.set_compact(true);
  return jorm::read_pixel_format(in);
}

jorm::pixel_format rgb565() {
  jorm::pixel_format f;
  f.bpp = 16;
  f.depth = 16;
  f.red_max = 31;
  f.red_shift = 11;
  f.green_max = 63;
  f.green_shift = 5;
  f.blue_max = 31;
  f.blue_shift = 0;
  // Has to come after the maxima and shifts, from which the halves and masks are computed: 31 <<
  // 11 gives the red mask 0xF800.
  f.compute_derived();
  return f;
}

TEST(pixel_format, TheDefaultFormatOnTheWire) {
  const jorm::pixel_format f = jorm::default_pixel_format();
  EXPECT_EQ(f.red_mask, 0xFF0000u);
  EXPECT_EQ(f.green_mask, 0xFF00u);
  EXPECT_EQ(f.blue_mask, 0xFFu);
  EXPECT_EQ(f.red_half, 127u);
  // In order: 32 bits per pixel, depth 24, the big-endian and true-colour flags, three 2-byte
  // maxima with the high byte first, the shifts 16, 8 and 0, and three padding bytes.
  EXPECT_EQ(hex(wire_of(f)), "20 18 00 01 00 ff 00 ff 00 ff 10 08 00 00 00 00");
}

TEST(pixel_format, ReadsFlagsAndComputesHalvesAndMasks) {
  // Flag bytes 07 and 80 both read as true, and the padding aa bb cc is ignored. The green mask is
  // 63 << 5 = 0x07E0, its half 63 / 2 = 31.
  const jorm::pixel_format f = read_from(bytes("10 10 07 80 00 1f 00 3f 00 1f 0b 05 00 aa bb cc"));
  EXPECT_EQ(f.bpp, 16);
  EXPECT_EQ(f.depth, 16);
  EXPECT_TRUE(f.big_endian);
  EXPECT_TRUE(f.true_colour);
  EXPECT_EQ(f.red_mask, 0xF800u);
  EXPECT_EQ(f.green_mask, 0x07E0u);
  EXPECT_EQ(f.blue_mask, 0x001Fu);
  EXPECT_EQ(f.green_half, 31u);
  // Written back, the flags are 0 or 1 and the padding zero.
  EXPECT_EQ(hex(wire_of(f)), "10 10 01 01 00 1f 00 3f 00 1f 0b 05 00 00 00 00");
  EXPECT_TRUE(jorm::pixel_format_equal(f, read_from(wire_of(f))));

  // Fifteen bytes, one short of a record: the reader has to throw instead of returning a format
  // with a part missing.
  EXPECT_THROW(read_from(bytes("10 10 00 01 00 1f 00 3f 00 1f 0b 05 00 00 00")), jorm::incomplete);
}

TEST(pixel_format, EqualityIgnoresHalvesAndMasks) {
  jorm::pixel_format a = rgb565();
  jorm::pixel_format b = a;
  // Halves and masks follow from the maxima and shifts, so values that disagree with them must not
  // make two formats differ.
  b.red_half = 99;
  b.green_mask = 1;
  EXPECT_TRUE(jorm::pixel_format_equal(a, b));
  // Restored from a before another field is changed, so that one difference alone decides the
  // result.
  b = a;
  b.depth = 15;
  EXPECT_FALSE(jorm::pixel_format_equal(a, b));
  b = a;
  b.big_endian = true;
  EXPECT_FALSE(jorm::pixel_format_equal(a, b));
  b = a;
  b.blue_shift = 1;
  EXPECT_FALSE(jorm::pixel_format_equal(a, b));
}

// Nothing a peer sends may make the translator shift past a pixel or divide
// by zero.
TEST(pixel_format, RefusesFormatsThatDoNotFitTheirPixels) {
  struct row {
    const char* name;
    const char* wire;
    const char* error;
  };
  // The rows show which check speaks first: a shift of 32 is reported as a shift, not as a channel
  // that does not fit. A channel fits if its shifted maximum stays within the pixel: 63 << 11 =
  // 129024 is past 65535, and 65535 shifted by 17 needs 33 bits. A zero maximum is refused in a
  // true-colour format, where scaling would divide by it.
  const row rows[] = {
      {"24 bits per pixel", "18 18 00 01 00 ff 00 ff 00 ff 10 08 00 00 00 00",
       "pixel format: bits per pixel not 8, 16 or 32"},
      {"0 bits per pixel", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "pixel format: bits per pixel not 8, 16 or 32"},
      {"shift of 32", "20 18 00 01 00 ff 00 ff 00 ff 20 08 00 00 00 00",
       "pixel format: shift not below bits per pixel"},
      {"shift of 200", "20 18 00 01 00 ff 00 ff 00 ff 10 c8 00 00 00 00",
       "pixel format: shift not below bits per pixel"},
      {"shift of 16 in 16 bits", "10 10 00 01 00 1f 00 3f 00 1f 10 05 00 00 00 00",
       "pixel format: shift not below bits per pixel"},
      {"red past 16 bits", "10 10 00 01 00 3f 00 3f 00 1f 0b 05 00 00 00 00",
       "pixel format: channel does not fit the pixel"},
      {"maximum 65535 shifted in 32 bits", "20 18 00 01 ff ff 00 ff 00 ff 11 08 00 00 00 00",
       "pixel format: channel does not fit the pixel"},
      {"8 bits with a wide blue", "08 08 00 01 00 07 00 07 01 ff 05 02 00 00 00 00",
       "pixel format: channel does not fit the pixel"},
      {"true colour without green", "20 18 00 01 00 ff 00 00 00 ff 10 08 00 00 00 00",
       "pixel format: channel maximum 0"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    // Comparing the whole message makes a row fail if it is refused for a different reason than
    // the one it is there for.
    EXPECT_EQ(qor_test::failure_of([&] { read_from(bytes(c.wire)); }), c.error);
  }
}

TEST(pixel_format, AcceptsTheFormatsViewersAskFor) {
  // The edges that must still pass: a colour-map format has maxima of 0 because its pixels are
  // indexes, and 16 bits of red shifted by 16 end exactly at bit 32.
  for (const char* wire : {
           "08 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00",  // colour map
           "08 06 00 01 00 03 00 03 00 03 04 02 00 00 00 00",  // 64 colours
           "08 06 00 01 00 01 00 01 00 01 02 01 00 00 00 00",  // 8 colours
           "10 10 00 01 00 1f 00 3f 00 1f 0b 05 00 00 00 00",  // 5-6-5
           "20 18 01 01 00 ff 00 ff 00 ff 18 10 08 00 00 00",  // big-endian, shifted up
           "20 20 00 01 ff ff 00 01 00 01 10 00 01 00 00 00",  // 16 bits of red at the top
       }) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(qor_test::failure_of([&] { read_from(bytes(wire)); }), "");
  }
}

TEST(server_init, CarriesSizeFormatAndAShortenedName) {
  jorm::server_init sent;
  sent.width = 1920;
  sent.height = 1080;
  sent.format = rgb565();
  sent.name = std::string(3000, 'n');
  jorm::stream_out_nb out;
  jorm::write_server_init(out, sent);
  // A marker behind the name, to show later that the reader stopped at the right place.
  out.write_u8(0x33);
  out.flush();
  const std::string wire = out.output().to_string();
  // Width and height take 2 bytes each, the format 16 and the name length 4. The length is 0x0bb8
  // = 3000, so the writer sends the name in full and the shortening happens on reading.
  EXPECT_EQ(hex(wire.substr(0, 24)),
            "07 80 04 38 10 10 00 01 00 1f 00 3f 00 1f 0b 05 00 00 00 00 00 00 0b b8");

  vopa::netbuf buffer = vopa::netbuf::from_string(wire);
  jorm::stream_in_nb in(&buffer);
  jorm::server_init got;
  jorm::read_server_init(in, got);
  EXPECT_EQ(got.width, 1920u);
  EXPECT_EQ(got.height, 1080u);
  EXPECT_TRUE(jorm::pixel_format_equal(got.format, sent.format));
  EXPECT_EQ(got.name, std::string(jorm::max_name, 'n'));
  // The reader keeps max_name characters but has to consume the rest of the name as well, or this
  // byte would be an 'n' and everything after it would be misread.
  EXPECT_EQ(in.read_u8(), 0x33);
}

}  // namespace
