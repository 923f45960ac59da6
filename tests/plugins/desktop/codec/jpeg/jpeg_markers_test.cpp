/*
 * Checks where scan_jpeg_markers places the three offsets at which a JPEG is cut. One test reads
 * the bytes around each offset in a real libjpeg-turbo image, the other compares exact offsets for
 * small hand-built images. An offset the walk did not reach stays 0.
 */
#include "jpeg/jpeg_markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_test_images.h"

namespace {

using bytes = std::vector<std::uint8_t>;

TEST(JpegMarkers, FindsTheSplitPointsOfALibjpegImage) {
  const bytes image = jorm_test::peer_jpeg(24, 40, 60, false);
  const jorm::jpeg_marker_offsets at = jorm::scan_jpeg_markers(image.data(), image.size());
  // Must hold before the next lines: with 0 here, subtracting 5 would index outside the image.
  ASSERT_GT(at.sof_height, 0u);
  EXPECT_EQ(image[at.sof_height - 5], 0xFF);
  EXPECT_EQ(image[at.sof_height - 4], 0xC0);
  // The offset points at the height itself, big-endian, with the width in the two bytes after it.
  EXPECT_EQ(image[at.sof_height] << 8 | image[at.sof_height + 1], 40);
  EXPECT_EQ(image[at.sof_height + 2] << 8 | image[at.sof_height + 3], 24);
  EXPECT_EQ(image[at.dht], 0xFF);
  EXPECT_EQ(image[at.dht + 1], 0xC4);
  EXPECT_EQ(image[at.sos], 0xFF);
  EXPECT_EQ(image[at.sos + 1], 0xDA);
  EXPECT_LT(at.sof_height, at.dht);
  EXPECT_LT(at.dht, at.sos);
}

struct malformed_case {
  std::string name;
  bytes image;
  jorm::jpeg_marker_offsets expected;
};

TEST(JpegMarkers, MalformedImagesStopTheWalkWithWhatWasFound) {
  // SOI, a 3-component SOF0 of 11 + 6 bytes, a DHT of 4 bytes, then SOS.
  const bytes sof = {0xFF, 0xC0, 0, 17, 8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  const bytes dht = {0xFF, 0xC4, 0, 4, 0, 0};
  const bytes sos = {0xFF, 0xDA, 0, 2};
  // Puts SOI in front, so the first part starts at offset 2.
  auto join = [](std::initializer_list<bytes> parts) {
    bytes out = {0xFF, 0xD8};
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  bytes bad_sof = sof;
  bad_sof[3] = 16;  // length no longer 8 + 3 x components
  bytes long_segment = dht;
  long_segment[2] = 0x7F;  // reaches past the image
  bytes short_segment = dht;
  short_segment[3] = 1;  // a length below 2
  const bytes garbage = {0x12, 0x34};
  const bytes fill = {0xFF, 0xFF};

  // Whole image: the height lies 5 bytes into the SOF at 2, so 7; the DHT follows at 2 + 19 = 21
  // and SOS 6 bytes later at 27. With fill bytes, dht is the 0xFF directly before 0xC4: 25, not
  // 23.
  const malformed_case cases[] = {
      {"whole", join({sof, dht, sos}), {2 + 5, 2 + 19, 2 + 25}},
      {"no SOI", bytes{0xFF, 0xD9}, {}},
      {"empty", bytes{}, {}},
      {"bad SOF length", join({bad_sof, dht, sos}), {}},
      {"segment past the end", join({sof, long_segment, sos}), {7, 0, 0}},
      {"segment length below 2", join({sof, short_segment, sos}), {7, 0, 0}},
      {"EOI before SOS", join({sof, bytes{0xFF, 0xD9}, dht, sos}), {7, 0, 0}},
      {"garbage and fill bytes are skipped", join({garbage, sof, fill, dht, sos}), {9, 25, 31}},
      {"second DHT keeps the first", join({sof, dht, dht, sos}), {7, 21, 33}},
      {"cut inside a length", join({sof, bytes{0xFF, 0xC4, 0}}), {7, 0, 0}},
  };
  for (const malformed_case& c : cases) {
    const jorm::jpeg_marker_offsets at = jorm::scan_jpeg_markers(c.image.data(), c.image.size());
    EXPECT_EQ(at.sof_height, c.expected.sof_height) << c.name;
    EXPECT_EQ(at.dht, c.expected.dht) << c.name;
    EXPECT_EQ(at.sos, c.expected.sos) << c.name;
  }
}

}  // namespace
