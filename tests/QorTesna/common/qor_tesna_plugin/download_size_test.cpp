/*
 * Checks that a download size is accepted only as plain decimal digits up to the cap, and is
 * otherwise absent.
 */
#include "qor_tesna_plugin/download_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(DownloadSize, OnlyPlainDigitsUpToTheCap) {
  struct row {
    const char* text;
    std::optional<std::uint64_t> size;
  };
  // 4294967306 is 2^32 + 10, so a 32-bit reading would wrongly accept it as 10; the twenty nines
  // overflow 64 bits too.
  const std::vector<row> rows{
      {"0", 0},          {"10000", 10000},   {"0012", 12},       {"67108864", 67108864},
      {"67108865", {}},  {"4294967306", {}}, {"99999999999999999999", {}},
      {"", {}},          {"-1", {}},         {"+5", {}},         {" 5", {}},
      {"5 ", {}},        {"0x10", {}},       {"1e3", {}},        {"12a", {}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(qor_tesna::plugin_download_size({{"size", r.text}}), r.size) << '"' << r.text << '"';
  }
  EXPECT_EQ(qor_tesna::plugin_download_size({}), std::nullopt) << "no size";
}

}  // namespace
