#pragma once

// Archives, LZMA-packed packages and folder checks for the package tests.

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_files.h"

namespace package_test {

using qor_test::read_file;
using qor_test::temp_folder;
using qor_test::write_file;

inline std::string le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

inline std::string le64(std::uint64_t value) {
  return le32(static_cast<std::uint32_t>(value)) + le32(static_cast<std::uint32_t>(value >> 32));
}

// A minitar archive: a root name and (name, data) entries. Fields are written
// as given, so a test can make archives that lie about their lengths.
inline std::string minitar(const std::string& root,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes = le32(static_cast<std::uint32_t>(root.size())) + root;
  bytes += le32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, data] : entries)
    bytes += le32(static_cast<std::uint32_t>(name.size())) + name +
             le32(static_cast<std::uint32_t>(data.size())) + data;
  return bytes;
}

// The archive of the usual example package.
inline std::string example_archive() {
  return minitar("pkg", {{"a.txt", "abc"}, {"sub/dir/b", ""}});
}

// Packs data in the stand-alone LZMA form as the LZMA SDK's encoder writes it
// for a known size: the real size in the header and no end marker.
inline std::string lzma_pack(const std::string& data) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.ext_flags = 0;  // no end marker
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  std::string packed(data.size() + data.size() / 2 + 4096, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
  stream.avail_out = packed.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  packed.resize(stream.total_out);
  lzma_end(&stream);
  const char properties = static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc);
  return properties + le32(options.dict_size) + le64(data.size()) + packed;
}

// The header's uncompressed size replaced.
inline std::string with_size(std::string packed, std::uint64_t size) {
  return packed.replace(5, 8, le64(size));
}

// Bytes that compress somewhat: text lines mixed with random runs; the same
// for the same seed.
inline std::string sample_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    if (random() % 2)
      bytes += "file " + std::to_string(random() % 500) + " of the package\n";
    else
      for (unsigned n = random() % 700; n > 0; --n) bytes += static_cast<char>(random());
  }
  bytes.resize(size);
  return bytes;
}

// Permission bits of the entry at path (not following a link); -1 when it is
// missing.
inline int mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

inline bool exists(const std::string& path) { return mode_of(path) != -1; }

}  // namespace package_test
