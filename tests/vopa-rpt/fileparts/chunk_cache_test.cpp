/*
 * Checks how the chunk cache turns MD5s into file paths and back, and how it refreshes an entry's
 * time. The naming tests are pure string work and need no folder on disk, while the touch test
 * works on real files and a symbolic link in a temporary folder. Both naming tests share one
 * sample digest, held as raw bytes and as hex.
 */
#include "fileparts/chunk_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/exception.h"
#include "fileparts_support.h"
#include "support/test_files.h"

namespace {

using vopa::chunk_cache;

// The length is given because the first byte is NUL: built from the bare literal, the string would
// be empty.
const std::string md5_bytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
const std::string md5_hex = "00112233445566778899aabbccddeeff";

TEST(ChunkCache, NamesEachChunkByItsMd5InTheFolder) {
  EXPECT_EQ(chunk_cache("/var/cache/q").path_of(md5_bytes),
            "/var/cache/q/file_cache_v2_" + md5_hex);
}

TEST(ChunkCache, RefusesWhatWouldNameAnotherFile) {
  const struct {
    std::string folder, md5;
  } cases[] = {
      {"/c", ""},
      {"/c", md5_bytes.substr(0, 15)},
      {"/c", md5_bytes + "x"},
      {"/c", std::string(300, '/')},
      {"", md5_bytes},  // the root folder
  };
  for (const auto& c : cases) {
    // The constructor call sits inside the macro, so a throw from it counts just as one from
    // path_of does.
    EXPECT_THROW(chunk_cache(c.folder).path_of(c.md5), vopa::exception)
        << c.folder << " with " << c.md5.size() << " bytes";
  }
}

TEST(ChunkCache, Md5OfNameTakesOnlyTheCachesOwnNames) {
  const struct {
    std::string name;
    std::optional<std::string> md5;
  } cases[] = {
      {"file_cache_v2_" + md5_hex, md5_bytes},
      {"file_cache_v2_" + std::string(32, '0'), std::string(16, '\0')},
      {"file_cache_v2_00112233445566778899AABBCCDDEEFF", std::nullopt},  // not as written here
      {"file_cache_v2_" + md5_hex.substr(1), std::nullopt},              // odd length
      {"file_cache_v2_" + md5_hex.substr(2), std::nullopt},              // too short
      {"file_cache_v2_" + md5_hex + "00", std::nullopt},                 // too long
      {"file_cache_v2_zz112233445566778899aabbccddeeff", std::nullopt},
      {"file_cache_v2_" + md5_hex + ".tmp", std::nullopt},
      {"file_cache_v2_", std::nullopt},
      {"file_cache_v1_" + md5_hex, std::nullopt},
      {"tmp_4711_0x7f001234", std::nullopt},
      {"x" + std::string("file_cache_v2_") + md5_hex, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_cache::md5_of_name(c.name), c.md5) << c.name;
}

TEST(ChunkCache, TouchSetsTheTimeOfTheEntryItself) {
  qor_test::temp_folder folder;
  const std::string chunk = folder.file("chunk");
  const std::string outside = folder.file("outside");
  const std::string link = folder.file("link");
  qor_test::write_file(chunk, "bytes");
  qor_test::write_file(outside, "elsewhere");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  // All three entries get the same fixed old time, so the chunk's time serves as the baseline for
  // each, and a touch shows up without any waiting.
  for (const std::string& path : {chunk, outside, link}) fileparts_test::age(path);
  const long long long_ago = fileparts_test::mtime_of(chunk);

  chunk_cache::touch(chunk);
  chunk_cache::touch(link);
  EXPECT_GT(fileparts_test::mtime_of(chunk), long_ago);
  EXPECT_GT(fileparts_test::mtime_of(link), long_ago);
  EXPECT_EQ(fileparts_test::mtime_of(outside), long_ago) << "a link is not followed";
  // Touching must change only the time, never the content.
  EXPECT_EQ(qor_test::read_file(chunk), "bytes");

  EXPECT_THROW(chunk_cache::touch(folder.file("missing")), vopa::exception);
}

}  // namespace
