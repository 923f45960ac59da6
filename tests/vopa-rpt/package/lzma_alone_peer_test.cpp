// Packages packed by xz's LZMA-alone writer. xz streams its input and so
// always writes the size as unknown (all ones) and ends the stream with an
// end marker; the package format needs the real size, which is filled in
// here as the packaging step does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "package/lzma_alone.h"
#include "package_test_support.h"
#include "support/child_process.h"

namespace {

using package_test::read_file;
using package_test::sample_bytes;
using package_test::temp_folder;
using package_test::with_size;
using package_test::write_file;

constexpr auto peer_limit = std::chrono::seconds(20);
const std::string unknown_size(8, '\xff');

void expect_ran(const qor_test::program_result& result, const std::string& program) {
  EXPECT_TRUE(result.finished) << program << " did not finish";
  EXPECT_EQ(result.exit_code, 0) << program << ": " << result.errors;
}

// What xz writes for data read from its standard input.
std::string xz_streamed(const std::string& data) {
  qor_test::piped_child xz({"/usr/bin/xz", "--format=lzma", "-c"},
                           qor_test::piped_child::errors::shown, data);
  const std::string packed = xz.finish(peer_limit);
  EXPECT_EQ(xz.process().exit_code(), 0);
  return packed;
}

// What the program writes as file.lzma beside the file, keeping the file.
std::string packed_from_file(const std::vector<std::string>& program, const std::string& data) {
  temp_folder folder;
  write_file(folder.file("payload"), data);
  std::vector<std::string> argv = program;
  argv.push_back(folder.file("payload"));
  expect_ran(qor_test::run_program(argv, peer_limit), argv[0]);
  EXPECT_EQ(read_file(folder.file("payload")), data);  // -k kept it
  return read_file(folder.file("payload.lzma"));
}

void expect_decodes_once_sized(const std::string& packed, const std::string& data,
                               const std::string& source) {
  ASSERT_GE(packed.size(), 13u) << source;
  EXPECT_EQ(packed.substr(5, 8), unknown_size) << source;
  std::string out;
  EXPECT_FALSE(vopa::extract_lz_buffer(packed, out)) << source << ": an unknown size is refused";
  ASSERT_TRUE(vopa::extract_lz_buffer(with_size(packed, data.size()), out)) << source;
  EXPECT_EQ(out, data) << source;
}

TEST(LzmaAlonePeer, ReadsWhatXzWritesFromItsInput) {
  // Small enough for the pipe that feeds xz.
  for (const std::string& data : {std::string(), sample_bytes(20000, 5)})
    expect_decodes_once_sized(xz_streamed(data), data, "xz --format=lzma from input");
}

TEST(LzmaAlonePeer, ReadsWhatLzmaAndXzWriteFromFiles) {
  const std::string data = sample_bytes(400000, 6);
  expect_decodes_once_sized(packed_from_file({"/usr/bin/lzma", "-k"}, data), data, "lzma -k");
  expect_decodes_once_sized(packed_from_file({"/usr/bin/xz", "--format=lzma", "-k"}, data), data,
                            "xz --format=lzma -k");
}

// xz's own decoder agrees on what a filled-in size means: it accepts the
// sized package and, like ours, refuses it cut short.
TEST(LzmaAlonePeer, XzAgreesOnSizedAndTruncatedPackages) {
  const std::string data = sample_bytes(20000, 7);
  const std::string sized = with_size(xz_streamed(data), data.size());
  temp_folder folder;
  const struct {
    std::string packed;
    bool valid;
  } cases[] = {{sized, true}, {sized.substr(0, sized.size() - 40), false}};
  for (const auto& c : cases) {
    write_file(folder.file("package.lzma"), c.packed);
    const qor_test::program_result xz = qor_test::run_program(
        {"/usr/bin/xz", "--format=lzma", "-d", "-c", folder.file("package.lzma")}, peer_limit);
    ASSERT_TRUE(xz.finished);
    std::string ours;
    EXPECT_EQ(xz.exit_code == 0, c.valid) << xz.errors;
    EXPECT_EQ(vopa::extract_lz_buffer(c.packed, ours), c.valid);
    if (c.valid) {
      EXPECT_EQ(xz.output, data);
      EXPECT_EQ(ours, data);
    }
  }
}

}  // namespace
