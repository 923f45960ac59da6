/*
 * Checks the reader of package files: "key=value" header lines up to the first NUL, then the
 * payload bytes. One table feeds whole packages to the parser as strings, a second case reads real
 * files from a temporary folder, and a third parses the size that is announced as text. Size is
 * limited both for the file and for the announced number, and each limit is tried at its exact
 * edge.
 */
#include "qor_tesna_plugin/plugin_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/exception_text.h"
#include "support/test_files.h"

namespace {

using namespace std::string_literals;
using qor_tesna::plugin_values;
using qor_test::failure_of;

TEST(PluginPackage, HeaderLinesAndThePayload) {
  const struct {
    const char* what;
    // Rows with a NUL need the s suffix: a plain literal would end at the first NUL and lose the
    // payload.
    std::string content;
    bool readable;
    plugin_values values;
    std::string payload;
  } cases[] = {
      {"blanks trimmed", " \tname \t=  chat \r\nversion=1\n\n\0PK"s, true,
       {{"name", "chat"}, {"version", "1"}}, "PK"},
      {"= inside a value", "lib=a=b==\0"s, true, {{"lib", "a=b=="}}, ""},
      {"later line wins, CR line ends", "k=1\rk=2\r\0x"s, true, {{"k", "2"}}, "x"},
      {"NUL right after the header", "name=x\n\0"s, true, {{"name", "x"}}, ""},
      {"payload keeps every byte after the first NUL", "a=b\0\0=\n\0"s, true,
       {{"a", "b"}}, "\0=\n\0"s},
      {"no NUL", "name=x\n", false, {}, ""},
      {"line without =", "name=x\nrogue\n\0"s, false, {}, ""},
      {"line of blanks only", "name=x\n  \n\0"s, false, {}, ""},
      {"empty key", " =x\n\0"s, false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qor_tesna::plugin_package package;
    const std::string failure =
        failure_of([&] { package = qor_tesna::parse_plugin_package(c.content); });
    EXPECT_EQ(failure.empty(), c.readable) << failure;
    // A refused row has nothing to compare, since package was never assigned.
    if (!c.readable) continue;
    EXPECT_EQ(package.values, c.values);
    EXPECT_EQ(package.payload, c.payload);
    EXPECT_EQ(package.content, c.content);
  }
}

TEST(PluginPackage, FileIsReadWhole_UpToTheSizeCap) {
  qor_test::temp_folder folder;
  const std::string small = folder.file("small.plugin");
  qor_test::write_file(small, "name=x\n\0payload"s);
  EXPECT_EQ(qor_tesna::load_plugin_package(small, true).payload, "payload");

  const std::string large = folder.file("large.plugin");
  qor_test::write_file(large, "");
  // Truncating upwards gives the file its length without writing the bytes. One byte over the cap
  // must be refused, and the cap itself, set next, must still be read.
  ASSERT_EQ(::truncate(large.c_str(), qor_tesna::max_plugin_package_size + 1), 0);
  EXPECT_NE(failure_of([&] { qor_tesna::read_plugin_package_file(large); }).find("larger than"),
            std::string::npos);
  ASSERT_EQ(::truncate(large.c_str(), qor_tesna::max_plugin_package_size), 0);
  EXPECT_EQ(qor_tesna::read_plugin_package_file(large).size(), qor_tesna::max_plugin_package_size);

  EXPECT_NE(failure_of([&] { qor_tesna::read_plugin_package_file(folder.path()); }), "")
      << "a folder is no package";
  // A plain blocking open of a FIFO waits for a writer, so a reader that did this would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(folder.file("fifo.plugin").c_str(), 0600), 0);
  EXPECT_NE(failure_of([&] { qor_tesna::read_plugin_package_file(folder.file("fifo.plugin")); }), "")
      << "a FIFO is refused without waiting for a writer";
  EXPECT_NE(failure_of([&] { qor_tesna::read_plugin_package_file(folder.file("missing")); }), "");
}

TEST(PluginPackage, AnnouncedSizeIsParsedStrictly) {
  const struct {
    const char* text;
    bool ok;
    std::uint64_t size;
  } cases[] = {
      {"0", true, 0},
      {"67108864", true, 67108864},
      {"0067108864", true, 67108864},
      {"67108865", false, 0},
      {"18446744073709551617", false, 0},
      {"999999999999999999999999", false, 0},
      {"", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 7, a value no row expects, to show that a refused text leaves the output
    // untouched. The row 18446744073709551617 is 2^64 + 1, which would wrap to an acceptable 1 if
    // overflow went unnoticed.
    std::uint64_t size = 7;
    EXPECT_EQ(qor_tesna::parse_plugin_package_size(c.text, size), c.ok) << c.text;
    EXPECT_EQ(size, c.ok ? c.size : 7) << c.text;
  }
}

}  // namespace
