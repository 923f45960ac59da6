/*
 * Checks the decoder of the stand-alone LZMA form: a 13-byte header of one properties byte, four
 * bytes of dictionary size and eight of unpacked size, then the stream. Packages are built with
 * lzma_pack, and some are then damaged; a refused one must leave the output string as it was.
 */
#include "package/lzma_alone.h"

#include <gtest/gtest.h>

#include <string>

#include "package_test_support.h"

namespace {

using package_test::le32;
using package_test::le64;
using package_test::lzma_pack;
using package_test::sample_bytes;
using package_test::with_size;

TEST(LzmaAlone, DecodesEmptySmallAndLargePackages) {
  // The large one outgrows the decoder's first pieces of output room.
  for (const std::string& data : {std::string(), std::string("x"), sample_bytes(300000, 3)}) {
    std::string out = "old";
    ASSERT_TRUE(vopa::extract_lz_buffer(lzma_pack(data), out)) << data.size() << " bytes";
    EXPECT_EQ(out, data);
  }
}

TEST(LzmaAlone, RefusesBadInputAndLeavesTheOutputUnchanged) {
  const std::string data = sample_bytes(5000, 1);
  const std::string good = lzma_pack(data);
  std::string lc_lp_too_large = good;
  // Gives 103, which is below 225, so it is the sum lc + lp = 5 that must be refused and not the
  // byte itself.
  lc_lp_too_large[0] = static_cast<char>((2 * 5 + 1) * 9 + 4);  // lc 4 + lp 1
  // In the case with high bits set, the low 32 bits hold the true length, so a reader of four
  // bytes alone would accept it.
  const struct {
    const char* what;
    std::string packed;
  } cases[] = {
      {"empty", ""},
      {"12 bytes, one short of the header", good.substr(0, 12)},
      {"the header alone", good.substr(0, 13)},
      {"properties byte 225", std::string(1, '\xe1') + good.substr(1)},
      {"lc + lp above 4", lc_lp_too_large},
      {"unknown size", with_size(good, ~0ULL)},
      {"size of 2^31", with_size(good, 0x80000000ULL)},
      {"size with high bits set", with_size(good, (1ULL << 32) | data.size())},
      {"stream cut short", good.substr(0, good.size() - 10)},
      {"declared size larger than the stream yields", with_size(good, data.size() + 1)},
      {"stream going on past the declared size", with_size(good, data.size() - 1)},
      {"corrupt stream", good.substr(0, 13) + std::string(good.size() - 13, '\x55')},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_FALSE(vopa::extract_lz_buffer(c.packed, out)) << c.what;
    EXPECT_EQ(out, "unchanged") << c.what;
  }
}

TEST(LzmaAlone, RefusesADeclaredSizeAboveTheOutputLimit) {
  const std::string data(1000, 'a');
  std::string out;
  EXPECT_TRUE(vopa::extract_lz_buffer(lzma_pack(data), out, 1000));
  EXPECT_EQ(out, data);
  out = "unchanged";
  // The limit is inclusive: 1000 bytes fit a limit of 1000, and 999 is one too few.
  EXPECT_FALSE(vopa::extract_lz_buffer(lzma_pack(data), out, 999));
  EXPECT_EQ(out, "unchanged");
}

// A hostile header that claims nearly 2 GiB for a few bytes of stream costs
// no more than what the stream really yields, and fails.
TEST(LzmaAlone, AHugeDeclaredSizeOverATinyStreamFails) {
  // 0x5d is 93, or (2 * 5 + 0) * 9 + 3: lc 3, lp 0, pb 2. substr(13) drops the header that
  // lzma_pack wrote and leaves its stream.
  const std::string packed =
      std::string(1, '\x5d') + le32(1 << 16) + le64(0x7fffffff) + lzma_pack("tiny").substr(13);
  std::string out;
  EXPECT_FALSE(vopa::extract_lz_buffer(packed, out));
}

}  // namespace
