// The pixel translator: table values for the formats viewers ask for, the
// colour cube for colour-mapped viewers, byte order, and the formats it
// refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pixels/colour_map.h"
#include "pixels/pixel_format.h"
#include "pixels/pixel_translator.h"
#include "support/exception_text.h"
#include "support/hex_text.h"

namespace {

using jorm::pixel_format;

// Does not check the values, so the refusal test can also build formats the translator rejects.
// The derived fields are computed last, from the maxima and shifts set before.
pixel_format format(int bpp, int depth, bool true_colour, std::uint32_t red_max,
                    std::uint32_t red_shift, std::uint32_t green_max, std::uint32_t green_shift,
                    std::uint32_t blue_max, std::uint32_t blue_shift, bool big_endian = false) {
  pixel_format f;
  f.bpp = bpp;
  f.depth = depth;
  f.true_colour = true_colour;
  f.big_endian = big_endian;
  f.red_max = red_max;
  f.red_shift = red_shift;
  f.green_max = green_max;
  f.green_shift = green_shift;
  f.blue_max = blue_max;
  f.blue_shift = blue_shift;
  f.compute_derived();
  return f;
}

const pixel_format rgb888 = jorm::default_pixel_format();
const pixel_format rgb565 = format(16, 16, true, 31, 11, 63, 5, 31, 0);
const pixel_format rgb565_be = format(16, 16, true, 31, 11, 63, 5, 31, 0, true);
// Red takes the top three bits, green the next three and blue the lowest two, hence the blue
// maximum of 3.
const pixel_format rgb332 = format(8, 8, true, 7, 5, 7, 2, 3, 0);
// Pixels are indexes into a map here, so maxima and shifts carry no meaning and stay 0.
const pixel_format colour_mapped = format(8, 8, false, 0, 0, 0, 0, 0, 0);

// One row of pixels through a translator, as the output's bytes.
template <class In>
std::string translated(const jorm::pixel_translator& t, const std::vector<In>& pixels) {
  // Sized from the output format: five pixels of 16 bits need 5 * 16 / 8 = 10 bytes. The
  // translator is given both buffer lengths in bytes and the run length in pixels.
  std::string out(pixels.size() * static_cast<std::size_t>(t.output_format().bpp) / 8, '\0');
  t.translate_run(pixels.data(), pixels.size() * sizeof(In), out.data(), out.size(),
                  pixels.size());
  return out;
}

template <class Out, class In>
std::vector<Out> translated_to(const jorm::pixel_translator& t, const std::vector<In>& pixels) {
  // Out has to be as wide as an output pixel. The copy length comes from the translated bytes, so
  // a narrower type would be written past its end. Values are read in the host's byte order, which
  // is why the big-endian tests look at the raw bytes instead.
  const std::string bytes = translated(t, pixels);
  std::vector<Out> out(pixels.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(pixel_translator, From565ToTheDefaultFormat) {
  jorm::pixel_translator t;
  t.init(rgb565, nullptr, rgb888, nullptr);
  const std::vector<std::uint16_t> in = {0xFFFF, 0x0000, 16 << 11, 32 << 5, 1};
  // Channels are scaled with rounding: red 16 of 31 gives (16 * 255 + 15) / 31 = 132 and green 32
  // of 63 gives (32 * 255 + 31) / 63 = 130. Without the added half they would be 131 and 129.
  const std::vector<std::uint32_t> want = {0xFFFFFF, 0, 132u << 16, 130u << 8, 8};
  EXPECT_EQ(translated_to<std::uint32_t>(t, in), want);
  EXPECT_EQ(t.pending_update(), nullptr);
}

TEST(pixel_translator, FromTheDefaultFormatTo332ThroughThreeTables) {
  jorm::pixel_translator t;
  t.init(rgb888, nullptr, rgb332, nullptr);
  // The last pixel has bits in the unused top byte alone and must come out black. Mid grey packs
  // to 4 << 5 | 4 << 2 | 2 = 0x92.
  const std::vector<std::uint32_t> in = {0xFFFFFF, 0, 0x808080, 0xFF0000, 0x0000FF, 0xFF000000};
  // Mid grey: red and green (128 x 7 + 127) / 255 = 4, blue (128 x 3 + 127) / 255 = 2.
  const std::vector<std::uint8_t> want = {0xFF, 0, 0x92, 0xE0, 0x03, 0};
  EXPECT_EQ(translated_to<std::uint8_t>(t, in), want);
}

TEST(pixel_translator, FromTheDefaultFormatTo565) {
  jorm::pixel_translator t;
  t.init(rgb888, nullptr, rgb565, nullptr);
  // 0x848284 holds the 132 and 130 that 5-6-5 levels 16 and 32 expand to. Going back, (132 * 31 +
  // 127) / 255 = 16 and (130 * 63 + 127) / 255 = 32, so the levels survive the round trip as
  // 0x8410.
  const std::vector<std::uint32_t> in = {0xFFFFFF, 0, 0xFF0000, 0x00FF00, 0x0000FF, 0x848284};
  const std::vector<std::uint16_t> want = {0xFFFF, 0, 0xF800, 0x07E0, 0x001F, 0x8410};
  EXPECT_EQ(translated_to<std::uint16_t>(t, in), want);
}

TEST(pixel_translator, BigEndianOutputPutsTheMostSignificantByteFirst) {
  jorm::pixel_translator t;
  t.init(rgb888, nullptr, rgb565_be, nullptr);
  // Pure red is 0xF800 in 5-6-5, so its high byte f8 has to come first whatever the host's order
  // is.
  EXPECT_EQ(qor_test::hex(translated(t, std::vector<std::uint32_t>{0xFF0000, 0x0000FF, 0xFFFFFF})),
            "f8 00 00 1f ff ff");
  jorm::pixel_translator from16;
  from16.init(rgb565, nullptr, rgb565_be, nullptr);
  EXPECT_EQ(qor_test::hex(translated(from16, std::vector<std::uint16_t>{0xF800, 0x001F})),
            "f8 00 00 1f");
  jorm::pixel_translator to32;
  // The unused top byte leads in a big-endian 32-bit pixel, which puts red second.
  to32.init(rgb565, nullptr, format(32, 24, true, 255, 16, 255, 8, 255, 0, true), nullptr);
  EXPECT_EQ(qor_test::hex(translated(to32, std::vector<std::uint16_t>{0xF800})), "00 ff 00 00");
}

// A colour-mapped viewer of a true-colour screen gets the 6 x 6 x 6 cube and
// its colours as a pending update.
TEST(pixel_translator, ColourMappedOutputUsesTheColourCube) {
  jorm::pixel_translator t;
  t.init(rgb888, nullptr, colour_mapped, nullptr);
  ASSERT_NE(t.pending_update(), nullptr);
  const jorm::colour_map_update& update = *t.pending_update();
  EXPECT_EQ(update.first, 0u);
  // Cell r, g, b has index r * 36 + g * 6 + b, and neighbouring levels lie 65535 / 5 = 13107
  // apart.
  ASSERT_EQ(update.count, 216u);
  EXPECT_EQ(update.colours[0], (jorm::colour{0, 0, 0}));
  EXPECT_EQ(update.colours[1], (jorm::colour{0, 0, 13107}));
  EXPECT_EQ(update.colours[6], (jorm::colour{0, 13107, 0}));
  EXPECT_EQ(update.colours[36], (jorm::colour{13107, 0, 0}));
  EXPECT_EQ(update.colours[215], (jorm::colour{65535, 65535, 65535}));
  // 0x33 is 51, which scales to (51 * 5 + 127) / 255 = 1 in each channel, so the last pixel lands
  // in cell 36 + 6 + 1 = 43. Pure red is 5 * 36 = 180.
  const std::vector<std::uint32_t> in = {0xFFFFFF, 0, 0xFF0000, 0x0000FF, 0x333333};
  const std::vector<std::uint8_t> want = {215, 0, 180, 5, 43};
  EXPECT_EQ(translated_to<std::uint8_t>(t, in), want);

  // Taking the update leaves none pending, so the same colours are not announced twice.
  auto taken = t.take_pending_update();
  EXPECT_NE(taken, nullptr);
  EXPECT_EQ(t.pending_update(), nullptr);

  jorm::pixel_translator from16;
  from16.init(rgb565, nullptr, colour_mapped, nullptr);
  EXPECT_EQ(from16.pending_update()->count, 216u);
  const std::vector<std::uint8_t> want16 = {215, 0, 180, 5};
  EXPECT_EQ(translated_to<std::uint8_t>(from16, std::vector<std::uint16_t>{0xFFFF, 0, 0xF800, 0x1F}),
            want16);
}

// A caller's cube is used with its own pixel values and announces nothing.
TEST(pixel_translator, ACallersCubeKeepsItsPixelValues) {
  // The table maps cell numbers to pixel values. In a 2 x 2 x 2 cube white is cell 7, red cell 4
  // and blue cell 1, which come out as 107, 104 and 101.
  std::uint32_t table[8];
  for (std::uint32_t i = 0; i < 8; ++i) table[i] = 100 + i;
  const jorm::ColorCube cube(2, 2, 2, table);
  jorm::pixel_translator t;
  t.init(rgb888, nullptr, colour_mapped, &cube);
  EXPECT_EQ(t.pending_update(), nullptr);
  const std::vector<std::uint8_t> want = {107, 100, 104, 101};
  EXPECT_EQ(translated_to<std::uint8_t>(t, std::vector<std::uint32_t>{0xFFFFFF, 0, 0xFF0000, 0x0000FF}),
            want);
}

// A colour map of a palette screen: four colours, the rest black.
class four_colours : public jorm::ColorMap {
 public:
  void lookup(std::uint32_t index, std::uint16_t& r, std::uint16_t& g,
              std::uint16_t& b) const override {
    static const jorm::colour colours[] = {
        {0, 0, 0}, {65535, 0, 0}, {0, 32768, 0}, {65535, 65535, 65535}};
    // Leaves the outputs as they were, so the black expected for index 200 depends on the values
    // the caller started with.
    if (index >= 4) return;
    r = colours[index].red;
    g = colours[index].green;
    b = colours[index].blue;
  }
};

TEST(pixel_translator, ColourMappedInput) {
  const four_colours map;
  jorm::pixel_translator to32;
  to32.init(colour_mapped, &map, rgb888, nullptr);
  // Green 32768 of 65535 becomes 0x80, and index 200, which the map does not know, becomes black.
  const std::vector<std::uint32_t> want = {0, 0xFF0000, 0x008000, 0xFFFFFF, 0};
  EXPECT_EQ(translated_to<std::uint32_t>(to32, std::vector<std::uint8_t>{0, 1, 2, 3, 200}), want);

  // Into a colour-mapped viewer without a cube: the bytes pass, and the
  // viewer gets the whole map.
  jorm::pixel_translator passed;
  passed.init(colour_mapped, &map, colour_mapped, nullptr);
  EXPECT_EQ(qor_test::hex(translated(passed, std::vector<std::uint8_t>{3, 2, 1, 0})), "03 02 01 00");
  ASSERT_NE(passed.pending_update(), nullptr);
  EXPECT_EQ(passed.pending_update()->first, 0u);
  EXPECT_EQ(passed.pending_update()->count, 256u);
  EXPECT_EQ(passed.pending_update()->colours[2], (jorm::colour{0, 32768, 0}));

  // With a cube: each colour to its nearest cell.
  const jorm::ColorCube cube(6, 6, 6);
  jorm::pixel_translator cubed;
  cubed.init(colour_mapped, &map, colour_mapped, &cube);
  // Green scales to (32768 * 5 + 32767) / 65535 = 3, which is cell 3 * 6 = 18. Half brightness
  // lies just above 2.5 and so goes to the upper level.
  const std::vector<std::uint8_t> want_cubed = {0, 180, 18, 215};  // green 32768 -> 3 of 5
  EXPECT_EQ(translated_to<std::uint8_t>(cubed, std::vector<std::uint8_t>{0, 1, 2, 3}), want_cubed);
}

TEST(pixel_translator, ColourMapChangesRebuildOrAnnounce) {
  const four_colours map;
  jorm::pixel_translator t;
  // With no map given every index is black until one arrives.
  t.init(colour_mapped, nullptr, rgb888, nullptr);
  EXPECT_EQ(translated_to<std::uint32_t>(t, std::vector<std::uint8_t>{1}), std::vector<std::uint32_t>{0});
  // A count of 0 covers the map from the first index to its end. The output is true colour, so the
  // new colours have to go into the translation table; the viewer has no map to update.
  t.set_colour_map(0, 0, &map);
  EXPECT_EQ(translated_to<std::uint32_t>(t, std::vector<std::uint8_t>{1}),
            std::vector<std::uint32_t>{0xFF0000});

  jorm::pixel_translator passed;
  passed.init(colour_mapped, nullptr, colour_mapped, nullptr);
  EXPECT_EQ(passed.pending_update(), nullptr);
  // Here the indexes pass through unchanged and the viewer has to learn the colours, so the change
  // becomes an update for entries 1 and 2. Its colours are counted from first: colours[0] belongs
  // to index 1.
  passed.set_colour_map(1, 2, &map);
  ASSERT_NE(passed.pending_update(), nullptr);
  EXPECT_EQ(passed.pending_update()->first, 1u);
  EXPECT_EQ(passed.pending_update()->count, 2u);
  EXPECT_EQ(passed.pending_update()->colours[0], (jorm::colour{65535, 0, 0}));

  // A true-colour input has no map to change.
  jorm::pixel_translator true_colour;
  true_colour.init(rgb888, nullptr, colour_mapped, nullptr);
  true_colour.set_colour_map(0, 0, &map);
  EXPECT_EQ(true_colour.pending_update(), nullptr);
}

// A map deeper than 8 bits asks for indexes past the 256 an update holds:
// the update stops at index 255.
TEST(pixel_translator, AnUpdateNeverReachesPastIndex255) {
  const four_colours map;
  jorm::pixel_translator t;
  // Depth 12 with 8 bits per pixel: the input map is deeper than the 256 entries an update can
  // carry.
  t.init(format(8, 12, false, 0, 0, 0, 0, 0, 0), nullptr, colour_mapped, nullptr);
  struct row {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t kept;
  };
  // What is kept is cut at 256 - first: 56 from index 200, and 6 of the 100 asked for from index
  // 250. From 256 on nothing is left, and the update exists with its first index unchanged and a
  // count of 0.
  for (const row& c : {row{200, 0, 56}, row{0, 0, 256}, row{250, 100, 6}, row{256, 10, 0},
                       row{4000, 0, 0}, row{5000, 0, 0}}) {
    SCOPED_TRACE(c.first);
    t.set_colour_map(c.first, c.count, &map);
    ASSERT_NE(t.pending_update(), nullptr);
    EXPECT_EQ(t.pending_update()->first, c.first);
    EXPECT_EQ(t.pending_update()->count, c.kept);
  }
}

TEST(pixel_translator, EqualFormatsCopyTheBytesAlsoBigEndian) {
  // Big-endian input is accepted here because equal formats need no look at the pixel values; the
  // refusal test below shows it rejected as soon as the formats differ.
  for (const pixel_format& f : {rgb565_be, rgb888, format(32, 24, true, 255, 0, 255, 8, 255, 16, true)}) {
    jorm::pixel_translator t;
    t.init(f, nullptr, f, nullptr);
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> out(8);
    // Eight bytes are four pixels at 16 bits or two at 32.
    t.translate_run(bytes.data(), 8, out.data(), 8, 8 * 8 / static_cast<std::size_t>(f.bpp));
    EXPECT_EQ(out, bytes);
  }
}

TEST(pixel_translator, RefusesWhatItCannotTranslate) {
  const pixel_format rgb888_be = format(32, 24, true, 255, 16, 255, 8, 255, 0, true);
  const pixel_format colour_mapped16 = format(16, 16, false, 0, 0, 0, 0, 0, 0);
  pixel_format bpp24 = rgb888;
  bpp24.bpp = 24;
  pixel_format wide_shift = rgb888;
  // A shift past the 32-bit pixel, set by hand after the derived fields were computed.
  wide_shift.red_shift = 40;
  struct row {
    const char* name;
    pixel_format in;
    pixel_format out;
    const char* error;
  };
  const row rows[] = {
      {"24-bit input", bpp24, rgb888, "bpp in not 8, 16 or 32"},
      {"24-bit output", rgb888, bpp24, "bpp out not 8, 16 or 32"},
      {"16-bit colour-mapped output", rgb888, colour_mapped16, "outPF has color map but not 8bpp"},
      {"16-bit colour-mapped input", colour_mapped16, rgb888, "inPF has colorMap but not 8bpp"},
      {"16-bit colour-mapped input to a map", colour_mapped16, colour_mapped,
       "inPF has colorMap but not 8bpp"},
      {"big-endian 16-bit input", rgb565_be, rgb888, "inPF is not native endian"},
      {"big-endian 32-bit input", rgb888_be, rgb565, "inPF is not native endian"},
      {"big-endian input to a map", rgb888_be, colour_mapped, "inPF is not native endian"},
      {"shift past the pixel", wide_shift, rgb565, "pixel format: shift not below bits per pixel"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    jorm::pixel_translator t;
    // A successful init comes first, so that the check of ready() proves the failed one took the
    // translator out of use and did not leave the old tables in place.
    t.init(rgb888, nullptr, rgb565, nullptr);
    EXPECT_EQ(qor_test::failure_of([&] { t.init(c.in, nullptr, c.out, nullptr); }), c.error);
    EXPECT_FALSE(t.ready());
  }
}

TEST(color_cube, LookupOfAnIndexOutsideTheCubeChangesNothing) {
  const jorm::ColorCube cube(6, 6, 6);
  // Three different starting values, so that a write to any of them or a swap would show.
  std::uint16_t r = 1, g = 2, b = 3;
  cube.lookup(216, r, g, b);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 3);
  cube.lookup(43, r, g, b);  // cell 1, 1, 1
  EXPECT_EQ(r, 13107);
  EXPECT_EQ(g, 13107);
  EXPECT_EQ(b, 13107);
  // Sides of different length expose a mixed-up channel order: the index is (r * 3 + g) * 4 + b,
  // so 23 is the last cell 1, 2, 3 and 5 is cell 0, 1, 1.
  const jorm::ColorCube odd(2, 3, 4);
  odd.lookup(23, r, g, b);
  EXPECT_EQ(r, 65535);
  EXPECT_EQ(g, 65535);
  EXPECT_EQ(b, 65535);
  odd.lookup(5, r, g, b);  // 0, 1, 1: (65535 + 1) / 2 and (65535 + 1) / 3
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 32768);
  EXPECT_EQ(b, 21845);
}

// A rectangle inside a frame: its top-left pixel found from the stride,
// rows written the destination's stride apart.
TEST(pixel_translator, TranslatesARectangleWithStrides) {
  constexpr int width = 7, height = 5;
  std::vector<std::uint32_t> frame(width * height);
  for (int i = 0; i < width * height; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i) << 3;
  jorm::pixel_translator t;
  t.init(rgb888, nullptr, rgb332, nullptr);  // blue 0..3: i << 3 keeps i's low bits in blue
  constexpr int dst_stride = 4;
  std::vector<std::uint8_t> out(dst_stride * 3, 0xEE);
  // The source pointer is the start of the frame, and the rectangle's left 2 and top 1 lead to
  // pixel 1 * 7 + 2 = 9. The output pointer is already the rectangle's own first pixel. Both
  // strides are in bytes.
  t.translate_rect(frame.data(), width * 4, {2, 1, 3, 3}, out.data(), dst_stride);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint32_t p = frame[static_cast<std::size_t>((y + 1) * width + x + 2)];
      // Inside the rectangle i runs from 9 to 25, so i << 3 is at most 200 and never reaches
      // green. The output byte is then the blue level alone: 72 gives (72 * 3 + 127) / 255 = 1 and
      // 200 gives 2.
      const std::uint8_t blue = static_cast<std::uint8_t>(((p & 0xFF) * 3 + 127) / 255);
      EXPECT_EQ(out[static_cast<std::size_t>(y * dst_stride + x)], blue) << x << "," << y;
    }
    // The fourth byte of an output row lies between the rectangle's width and the stride and must
    // not be written.
    EXPECT_EQ(out[static_cast<std::size_t>(y * dst_stride + 3)], 0xEE);
  }
}

TEST(pixel_translator, ARunLongerThanItsBuffersIsRefused) {
  jorm::pixel_translator t;
  t.init(rgb888, nullptr, rgb565, nullptr);
  std::uint32_t in[4] = {};
  std::uint16_t out[4] = {};
  // Four pixels need 16 bytes in and 8 bytes out. An output of 6 and an input of 15 are each
  // refused, while the exact sizes pass.
  EXPECT_EQ(qor_test::failure_of([&] { t.translate_run(in, sizeof in, out, 6, 4); }),
            "translate_run: buffer too short");
  EXPECT_EQ(qor_test::failure_of([&] { t.translate_run(in, 15, out, sizeof out, 4); }),
            "translate_run: buffer too short");
  EXPECT_EQ(qor_test::failure_of([&] { t.translate_run(in, sizeof in, out, sizeof out, 4); }), "");
}

}  // namespace
