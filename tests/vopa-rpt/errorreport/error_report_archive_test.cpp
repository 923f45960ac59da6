/*
 * Checks which files of a crashed instance are collected for the error report and how they are
 * packed. Each test makes files in the fixture's folder, passes paths to the collecting or the
 * writing function, and compares the outcome in order. Archives are unpacked again into pairs of
 * path and content, and captured log lines show what was reported on the way.
 */
#include "errorreport/error_report_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "errorreport/error_report_support.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using records = std::vector<std::pair<std::string, std::string>>;
using paths = std::vector<std::string>;

class ReportFiles : public testing::Test {
 protected:
  // Returns the full path, which is the form in which collected files and archive records name a
  // file.
  std::string make(const std::string& name, const std::string& content = "x") {
    const std::string path = folder.file(name);
    qor_test::write_file(path, content);
    return path;
  }

  crash_test::instance_folder folder;
};

TEST_F(ReportFiles, AreCollectedByExtensionInOrderWithoutLinksOrSubfolders) {
  const std::string crash = make("qortesna.7.crash");
  const std::string mini = make("qortesna.7.minicrash");
  const std::string log_b = make("b.txt");
  const std::string log_a = make("a.txt");
  const std::string out = make("launcher.out");
  // From here on come the entries to be passed over: an extension not asked for, one that only
  // contains "crash", a link and a file in a subfolder.
  make("qortesna.7.core");
  make("qortesna.7.crash.bak");
  ASSERT_EQ(::symlink(crash.c_str(), folder.file("link.crash").c_str()), 0);
  ::mkdir(folder.file("sub").c_str(), 0700);
  make("sub/inner.crash");

  // The order follows the extension list and then the name, so a.txt comes before b.txt although
  // it was made later. An extension without files, here dmp, adds nothing.
  EXPECT_EQ(vopa::collect_report_files(folder.path(), "dmp#out#txt#minicrash#crash"),
            (paths{out, log_a, log_b, mini, crash}));
  // An empty extension matches nothing, and one with a slash must not reach into another folder.
  EXPECT_EQ(vopa::collect_report_files(folder.path(), "#../sub/*#sub/inner#crash"), (paths{crash}));
}

TEST_F(ReportFiles, AFolderNameIsNotAPattern) {
  // The name holds wildcard characters and one backslash. Read as a pattern it would not match
  // itself, so the file is found only if the name is taken literally.
  const std::string odd = folder.file("we[ir]d*\\x");
  ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
  ::mkdir(folder.file("wid").c_str(), 0700);
  make("wid/other.crash");
  const std::string inside = make("we[ir]d*\\x/mine.crash");
  EXPECT_EQ(vopa::collect_report_files(odd, "crash"), (paths{inside}));
}

TEST_F(ReportFiles, TheArchiveHoldsEveryReadableFileAsGzipUnpacksIt) {
  log_capture logs;
  const std::string first = make("one.minicrash", "short report one");
  // The length 9 is given because the content starts with a NUL, which would otherwise end the
  // string at once.
  const std::string binary = make("two.dmp", std::string("\0\x01\xff bytes", 9));
  const std::string second = make("three.minicrash", "short report three");
  const std::string archive = folder.file("Qor_Tesna_4_4_1_1234.gzt");

  // vanished.txt was never made; it must be left out without spoiling the records of the others.
  const vopa::netbuf small = vopa::write_error_report_archive(
      archive, {first, binary, folder.file("vanished.txt"), second});

  EXPECT_EQ(crash_test::unpack_archive(qor_test::read_file(archive)),
            (records{{first, "short report one"},
                     {binary, std::string("\0\x01\xff bytes", 9)},
                     {second, "short report three"}}));
  struct stat st;
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The last short report is the small information.
  EXPECT_EQ(crash_test::gunzip_with_peer(small.to_string()), "short report three");

  // Four lines for three records: the missing file is announced as well.
  EXPECT_EQ(logs.matching("error_reporting_compact: adding file").size(), 4u);
  EXPECT_EQ(logs.matching("smallinfo (compressed " + std::to_string(small.size()) + ")").size(),
            1u);
  // Each record has two 4-byte lengths, 3 * 8 = 24 bytes in all, then the path and the content.
  // The contents are 16, 9 and 18 bytes long.
  const std::size_t record_bytes =
      3 * 8 + first.size() + 16 + binary.size() + 9 + second.size() + 18;
  EXPECT_EQ(logs.matching("saving " + std::to_string(record_bytes) + " bytes (compressed ").size(),
            1u);
}

TEST_F(ReportFiles, WithoutShortReportsThereIsNoSmallInformation) {
  const std::string archive = folder.file("tag.gzt");
  // An empty file still gets a record, with empty content.
  EXPECT_TRUE(vopa::write_error_report_archive(archive, {make("a.crash", "")}).empty());
  EXPECT_EQ(crash_test::unpack_archive(qor_test::read_file(archive)),
            (records{{folder.file("a.crash"), ""}}));
}

TEST_F(ReportFiles, NothingReadableWritesNoArchive) {
  log_capture logs;
  const std::string archive = folder.file("tag.gzt");
  EXPECT_THROW(vopa::write_error_report_archive(archive, {folder.file("gone.crash")}),
               vopa::exception);
  EXPECT_EQ(::access(archive.c_str(), F_OK), -1);
  // The text has to match the logged message letter for letter.
  EXPECT_EQ(logs.matching("culd not compact").size(), 1u);
}

}  // namespace
