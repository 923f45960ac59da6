/*
 * Checks that files written through an extraction folder land inside it, whatever already lies
 * there. The tests plant links, files or folders in a target, write by relative name and then look
 * at both the target and the folder beside it. A bad target already fails when the object is made,
 * a bad entry when it is written, and the two messages differ.
 */
#include "package/extraction_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "package_test_support.h"

namespace {

namespace fs = std::filesystem;
using package_test::exists;
using package_test::mode_of;
using package_test::read_file;
using package_test::temp_folder;
using package_test::write_file;

// A target folder and, beside it, a folder that nothing may reach into.
class ExtractionFolderTest : public ::testing::Test {
 protected:
  // The members below are initialized before this body runs, and m_folder comes first because the
  // two paths are built from it.
  ExtractionFolderTest() {
    fs::create_directory(m_target);
    fs::create_directory(m_outside);
    write_file(m_outside + "/victim", "precious");
  }

  // Opens the target anew for one write and gives back the message, so a test can go on after a
  // failure.
  std::string failure_of(const std::string& name) {
    try {
      vopa::extraction_folder(m_target).write(name, "new");
    } catch (const vopa::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  temp_folder m_folder;
  const std::string m_target = m_folder.file("pkg");
  const std::string m_outside = m_folder.file("outside");
};

TEST_F(ExtractionFolderTest, WritesFilesAndFoldersWithTheirModes) {
  // Longer than the new content, so a file that was overwritten without being cut would keep a
  // tail.
  write_file(m_target + "/old", "much longer old content");
  const vopa::extraction_folder folder(m_target);
  folder.write("old", "new");
  folder.write("sub/dir/file", "abc");
  folder.write("sub/empty", "");
  EXPECT_EQ(read_file(m_target + "/old"), "new");
  EXPECT_EQ(read_file(m_target + "/sub/dir/file"), "abc");
  EXPECT_TRUE(fs::is_regular_file(m_target + "/sub/empty"));
  for (const char* file : {"/old", "/sub/dir/file", "/sub/empty"})
    EXPECT_EQ(mode_of(m_target + file), 0755) << file;
  EXPECT_TRUE(fs::is_directory(m_target + "/sub/dir"));
}

TEST_F(ExtractionFolderTest, NeverEntersALinkPlantedAsAFolder) {
  fs::create_directory_symlink(m_outside, m_target + "/sub");
  const std::string failure = failure_of("sub/victim");
  EXPECT_NE(failure.find("Error from 'openat' (called in 'save_single_file')"), std::string::npos)
      << failure;
  EXPECT_NE(failure.find(m_target + "/sub/victim"), std::string::npos) << failure;
  EXPECT_EQ(read_file(m_outside + "/victim"), "precious");
  // Here the parent is missing behind the link, so making folders must stop at the link as well.
  EXPECT_NE(failure_of("sub/new/file").find("save_single_file"), std::string::npos);
  EXPECT_FALSE(exists(m_outside + "/new"));
}

// A link or a second name of a file elsewhere, planted where a file goes, is
// replaced by the new file; what it led to is left alone.
TEST_F(ExtractionFolderTest, ReplacesLinksPlantedAsFiles) {
  fs::create_symlink(m_outside + "/victim", m_target + "/soft");
  // Opening this one for creation through the link would make the missing file outside.
  fs::create_symlink(m_outside + "/missing", m_target + "/dangling");
  fs::create_hard_link(m_outside + "/victim", m_target + "/hard");
  const vopa::extraction_folder folder(m_target);
  for (const char* name : {"soft", "dangling", "hard"}) {
    folder.write(name, "new");
    EXPECT_FALSE(fs::is_symlink(m_target + "/" + name)) << name;
    EXPECT_EQ(read_file(m_target + "/" + name), "new") << name;
  }
  EXPECT_EQ(read_file(m_outside + "/victim"), "precious");
  // Back from 2 to 1: the name in the target now belongs to a new file, and the shared one was not
  // rewritten.
  EXPECT_EQ(fs::hard_link_count(m_outside + "/victim"), 1u);
  EXPECT_FALSE(exists(m_outside + "/missing"));
}

TEST_F(ExtractionFolderTest, RefusesATargetThatIsALink) {
  fs::create_directory_symlink(m_outside, m_folder.file("linked"));
  try {
    vopa::extraction_folder folder(m_folder.file("linked"));
    ADD_FAILURE() << "opened a link";
  } catch (const vopa::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Error from 'open' (called in 'extract_tar_files')"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(ExtractionFolderTest, FailsOnEntriesInTheWay) {
  fs::create_directory(m_target + "/dir");
  write_file(m_target + "/dir/kept", "kept");
  write_file(m_target + "/plain", "plain");
  // A folder does not give way to a file, nor can a plain file serve as a parent folder; both stay
  // as they were.
  EXPECT_NE(failure_of("dir").find("save_single_file"), std::string::npos);
  EXPECT_NE(failure_of("plain/file").find("save_single_file"), std::string::npos);
  EXPECT_EQ(read_file(m_target + "/dir/kept"), "kept");
  EXPECT_EQ(read_file(m_target + "/plain"), "plain");
}

}  // namespace
