#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "log/log_test_files.h"
#include "netbuf/netbuf.h"
#include "compress/zlib_compress.h"
#include "compress/zlib_decompress.h"
#include "support/child_process.h"

namespace compress_test {

// Bytes of the kinds a stream meets: text that compresses well, a long run,
// and random bytes that do not compress at all; the same for the same seed.
inline std::string sample_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    switch (random() % 3) {
      case 0:
        bytes += "line " + std::to_string(random() % 1000) + ": the quick brown fox\n";
        break;
      case 1:
        bytes.append(random() % 3000, static_cast<char>(random()));
        break;
      default:
        for (unsigned n = random() % 2000; n > 0; --n) bytes += static_cast<char>(random());
    }
  }
  bytes.resize(size);
  return bytes;
}

// A whole stream compressed by us in one push.
inline std::string compressed(const std::string& data, bool gzip) {
  vopa::zlib_compress deflater(gzip);
  vopa::netbuf out;
  deflater.push(out, data.data(), data.size());
  deflater.finish(out);
  return out.to_string();
}

// A whole stream inflated by us in one push; fails the test unless the
// stream ends.
inline std::string inflated(const std::string& stream, bool gzip,
                            unsigned long long limit = 1ULL << 30) {
  vopa::zlib_decompress inflater(gzip, limit);
  vopa::netbuf out;
  EXPECT_TRUE(inflater.push(out, stream.data(), stream.size()));
  EXPECT_NO_THROW(inflater.finish());
  return out.to_string();
}

// Runs a program of this machine with a file holding input as its last
// argument and returns its standard output; fails the test unless it exits
// with 0.
inline std::string peer_output(std::vector<std::string> argv, const std::string& input) {
  log_test::temp_folder folder;
  const std::string path = folder.file("input.bin");
  log_test::write_file(path, input);
  argv.push_back(path);
  const qor_test::program_result result = qor_test::run_program(argv, std::chrono::seconds(20));
  EXPECT_TRUE(result.finished) << argv[0] << " did not finish";
  EXPECT_EQ(result.exit_code, 0) << argv[0] << ": " << result.errors;
  return result.output;
}

// A python3 program that reads the file named by its argument into `data`
// and writes the bytes that `expression` gives to standard output.
inline std::vector<std::string> python_filter(const std::string& expression) {
  return {"/usr/bin/python3", "-c",
          "import sys, zlib\n"
          "data = open(sys.argv[1], 'rb').read()\n"
          "sys.stdout.buffer.write(" +
              expression + ")\n"};
}

}  // namespace compress_test
