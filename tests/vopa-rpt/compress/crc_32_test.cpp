#include "compress/crc_32.h"

#include <gtest/gtest.h>

#include <string>

#include "compress/compress_test_support.h"

namespace {

unsigned int crc_of(const std::string& data) {
  unsigned int crc = 0;
  vopa::update_crc_32(crc, data.data(), static_cast<int>(data.size()));
  return crc;
}

TEST(Crc32Test, CheckValues) {
  const struct {
    std::string data;
    unsigned int crc;
  } cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926},
      {"a", 0xE8B7BE43},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(32, '\0'), 0x190A55AD},
      {std::string(32, '\xff'), 0xFF6CAB0B},
  };
  for (const auto& c : cases) EXPECT_EQ(crc_of(c.data), c.crc) << c.data;
}

// A CRC continued piece by piece equals the CRC of all bytes at once.
TEST(Crc32Test, PiecesContinueTheSameCrc) {
  const std::string data = compress_test::sample_bytes(5000, 10);
  const unsigned int whole = crc_of(data);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2500}, data.size()}) {
    unsigned int crc = 0;
    vopa::update_crc_32(crc, data.data(), static_cast<int>(cut));
    vopa::update_crc_32(crc, data.data() + cut, static_cast<int>(data.size() - cut));
    EXPECT_EQ(crc, whole) << "cut at " << cut;
  }
}

TEST(Crc32Test, NoBytesChangeNothing) {
  for (const int length : {0, -1, -100000}) {
    unsigned int crc = 0x12345678;
    vopa::update_crc_32(crc, "abc", length);
    EXPECT_EQ(crc, 0x12345678u) << length;
  }
}

TEST(Crc32Test, AgreesWithPython) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{300000}}) {
    const std::string data = compress_test::sample_bytes(size, static_cast<unsigned>(size));
    const std::string text = compress_test::peer_output(
        compress_test::python_filter("str(zlib.crc32(data)).encode()"), data);
    EXPECT_EQ(std::to_string(crc_of(data)), text) << "size " << size;
  }
}

}  // namespace
