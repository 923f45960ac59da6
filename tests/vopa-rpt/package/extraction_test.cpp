/*
 * Unpacks small archives, plain and LZMA-packed, below a fresh base folder and checks the result
 * code, the files on disk, the set of reported paths and the lock. The target is the base joined
 * with the root name stored in the archive, plus a suffix. When a lock is asked for, the caller
 * gets an object that holds writeacc.dat in the target, and a busy target makes the extraction
 * move to a sibling. The packed forms decode first, and the _ex form gives a lock or null and
 * tries a second folder after a failed write.
 */
#include "package/extraction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "base/exception.h"
#include "files/files_support.h"
#include "files/paths.h"
#include "package_test_support.h"

namespace {

namespace fs = std::filesystem;
using package_test::example_archive;
using package_test::exists;
using package_test::le32;
using package_test::lzma_pack;
using package_test::minitar;
using package_test::mode_of;
using package_test::read_file;
using package_test::temp_folder;
using package_test::write_file;

using paths = std::set<std::string>;

// Counts direct children alone; the empty braces become the default iterator, which marks the end.
std::size_t entries_in(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// The files of the example archive, unpacked into folder.
void expect_example_in(const std::string& folder) {
  const struct {
    const char* name;
    const char* content;
  } files[] = {{"/a.txt", "abc"}, {"/sub/dir/b", ""}};
  for (const auto& file : files) {
    EXPECT_TRUE(fs::is_regular_file(folder + file.name)) << folder << file.name;
    EXPECT_EQ(read_file(folder + file.name), file.content) << file.name;
    EXPECT_EQ(mode_of(folder + file.name), 0755) << file.name;
  }
}

class ExtractionTest : public ::testing::Test {
 protected:
  // Makes the base but not the target, so a test that finds m_target knows the extraction made it,
  // unless it planted one itself.
  ExtractionTest() { fs::create_directory(m_base); }

  temp_folder m_folder;
  const std::string m_base = m_folder.file("x");
  const std::string m_target = m_base + "/pkg";
};

TEST_F(ExtractionTest, UnpacksTheArchiveIntoTheRootFolder) {
  paths files;
  EXPECT_EQ(vopa::extract_tar_files(m_base, example_archive(), &files, nullptr, ""),
            vopa::extract_done);
  expect_example_in(m_target);
  EXPECT_EQ(files, (paths{m_target + "/a.txt", m_target + "/sub/dir/b"}));

  // Again over the same folder, with other contents: the files are replaced.
  EXPECT_EQ(vopa::extract_tar_files(m_base, minitar("pkg", {{"a.txt", "z"}}), nullptr, nullptr, ""),
            vopa::extract_done);
  EXPECT_EQ(read_file(m_target + "/a.txt"), "z");
}

TEST_F(ExtractionTest, TheSuffixAndAnEmptyBaseShapeTheTarget) {
  // The suffix goes straight after the root name: pkg becomes pkg_s.
  EXPECT_EQ(vopa::extract_tar_files(m_base, example_archive(), nullptr, nullptr, "_s"),
            vopa::extract_done);
  expect_example_in(m_target + "_s");

  const std::string saved = vopa::get_current_dir();
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked. With an empty base the target is relative, and the reported path is rel/f, without a
  // leading slash.
  vopa::change_current_dir(m_base);
  paths files;
  const int result = vopa::extract_tar_files("", minitar("rel", {{"f", "1"}}), &files, nullptr, "");
  vopa::change_current_dir(saved);
  EXPECT_EQ(result, vopa::extract_done);
  EXPECT_EQ(read_file(m_base + "/rel/f"), "1");
  EXPECT_EQ(files, (paths{"rel/f"}));
}

TEST_F(ExtractionTest, NoEntriesMakeOnlyTheFolder) {
  EXPECT_EQ(vopa::extract_tar_files(m_base, minitar("pkg", {}), nullptr, nullptr, ""),
            vopa::extract_done);
  ASSERT_TRUE(fs::is_directory(m_target));
  EXPECT_EQ(entries_in(m_target), 0u);
}

TEST_F(ExtractionTest, ATargetThatCannotBeCreatedGivesFour) {
  // The base itself is missing here, and the extraction does not make it on the way to the target.
  EXPECT_EQ(
      vopa::extract_tar_files(m_folder.file("missing"), example_archive(), nullptr, nullptr, ""),
      vopa::extract_no_folder);
  EXPECT_FALSE(exists(m_folder.file("missing")));
}

// Hostile archives are refused before anything is created, with a lock asked
// for or not.
TEST_F(ExtractionTest, HostileArchivesWriteNothing) {
  // An archive is the root name after its length, the number of entries, and for each entry its
  // name and its data, each after a length of four bytes. The last two cases write the data length
  // by hand: 0x80000000 is one above the largest signed 32-bit value, and 4 claims one byte more
  // than the three of abc.
  const std::string header = le32(3) + "pkg" + le32(1);
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"root ../x", minitar("../x", {{"a", "1"}})},
      {"entry ../b", minitar("pkg", {{"a", "1"}, {"../b", "2"}})},
      {"entry /b", minitar("pkg", {{"a", "1"}, {"/b", "2"}})},
      {"NUL in a name", minitar("pkg", {{"a", "1"}, {std::string("b\0c", 3), "2"}})},
      {"empty component", minitar("pkg", {{"a", "1"}, {"sub//b", "2"}})},
      {"oversize data length", header + le32(1) + "a" + le32(0x80000000u) + "abc"},
      {"length past the end", header + le32(1) + "a" + le32(4) + "abc"},
  };
  for (const auto& c : cases) {
    for (const bool locking : {false, true}) {
      vopa::lock_directory* lock = nullptr;
      paths files;
      try {
        vopa::extract_tar_files(m_base, c.archive, &files, locking ? &lock : nullptr, "");
        ADD_FAILURE() << c.what << ": extracted";
      } catch (const vopa::exception& e) {
        EXPECT_NE(std::string(e.what()).find("read_minitar"), std::string::npos)
            << c.what << ": " << e.what();
      }
      EXPECT_EQ(lock, nullptr) << c.what;
      EXPECT_TRUE(files.empty()) << c.what;
      // Where the bad entry follows a sound one named a, even that one must not appear: the whole
      // archive has to be checked before the target is made.
      EXPECT_EQ(entries_in(m_base), 0u) << c.what;
      EXPECT_EQ(entries_in(m_folder.path()), 1u) << c.what;  // x alone
    }
  }
}

// A link planted in an existing target folder never leads a file outside;
// the files written before the failure stay.
TEST_F(ExtractionTest, ALinkPlantedInTheTargetStopsTheExtraction) {
  fs::create_directory(m_target);
  fs::create_directory(m_folder.file("outside"));
  fs::create_directory_symlink(m_folder.file("outside"), m_target + "/sub");
  paths files;
  EXPECT_THROW(vopa::extract_tar_files(m_base, example_archive(), &files, nullptr, ""),
               vopa::exception);
  // a.txt comes before sub/dir/b in the archive, so it is written and reported before the planted
  // link stops the second file.
  EXPECT_EQ(read_file(m_target + "/a.txt"), "abc");
  EXPECT_EQ(files, (paths{m_target + "/a.txt"}));
  EXPECT_EQ(entries_in(m_folder.file("outside")), 0u);
}

TEST_F(ExtractionTest, UnderALockTheFilesGoIntoTheFolderItHolds) {
  vopa::lock_directory* first = nullptr;
  paths files;
  ASSERT_EQ(vopa::extract_tar_files(m_base, example_archive(), &files, &first, ""),
            vopa::extract_done);
  // The caller owns the object handed out through the pointer, so it goes into a unique_ptr at
  // once.
  std::unique_ptr<vopa::lock_directory> first_lock(first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->directory(), m_target);
  EXPECT_EQ(files_test::probe_lock(m_target + "/writeacc.dat"), "busy");
  expect_example_in(m_target);

  // A second extraction while the first holds the folder does not wait: it
  // moves on to the next sibling.
  vopa::lock_directory* second = nullptr;
  paths second_files;
  ASSERT_EQ(vopa::extract_tar_files(m_base, example_archive(), &second_files, &second, ""),
            vopa::extract_done);
  std::unique_ptr<vopa::lock_directory> second_lock(second);
  EXPECT_EQ(second->directory(), m_target + "_1");
  expect_example_in(m_target + "_1");
  EXPECT_EQ(second_files, (paths{m_target + "_1/a.txt", m_target + "_1/sub/dir/b"}));

  // Releasing keeps the files and drops the lock file.
  first_lock.reset();
  EXPECT_FALSE(exists(m_target + "/writeacc.dat"));
  expect_example_in(m_target);
}

TEST_F(ExtractionTest, LzResultsForEmptyAndUndecodablePackages) {
  const std::string good = lzma_pack(example_archive());
  // Twelve bytes are one short of the 13-byte header. The properties byte is (pb * 5 + lp) * 9 +
  // lc, at most 224, so 225 is the first invalid value. With a declared size one too large, the
  // stream ends before that amount is reached.
  const struct {
    const char* what;
    std::string packed;
    int result;
  } cases[] = {
      {"empty", "", vopa::extract_empty},
      {"12 bytes", good.substr(0, 12), vopa::extract_bad_stream},
      {"properties byte 225", "\xe1" + good.substr(1), vopa::extract_bad_stream},
      {"stream cut short", good.substr(0, good.size() - 5), vopa::extract_bad_stream},
      {"declared size too large", package_test::with_size(good, example_archive().size() + 1),
       vopa::extract_bad_stream},
  };
  for (const auto& c : cases) {
    vopa::lock_directory* lock = nullptr;
    EXPECT_EQ(vopa::extract_lz_files(m_base, c.packed, nullptr, &lock, ""), c.result) << c.what;
    EXPECT_EQ(lock, nullptr) << c.what;
    EXPECT_EQ(entries_in(m_base), 0u) << c.what;
    // The _ex form reports each of these codes as a null lock.
    EXPECT_EQ(vopa::extract_lz_files_ex(m_base, c.packed, nullptr), nullptr) << c.what;
    EXPECT_EQ(entries_in(m_base), 0u) << c.what;
  }

  paths files;
  EXPECT_EQ(vopa::extract_lz_files(m_base, good, &files, nullptr, ""), vopa::extract_done);
  expect_example_in(m_target);
  EXPECT_EQ(files.size(), 2u);
}

TEST_F(ExtractionTest, ExUnpacksUnderAFolderLock) {
  paths files;
  const std::unique_ptr<vopa::lock_directory> lock =
      vopa::extract_lz_files_ex(m_base, lzma_pack(example_archive()), &files);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->directory(), m_target);
  EXPECT_EQ(files_test::probe_lock(m_target + "/writeacc.dat"), "busy");
  expect_example_in(m_target);
  EXPECT_EQ(files, (paths{m_target + "/a.txt", m_target + "/sub/dir/b"}));
}

TEST_F(ExtractionTest, ExMovesToTheSiblingWhileAnotherProcessHoldsTheFolder) {
  fs::create_directory(m_target);
  files_test::lock_peer peer(m_target + "/writeacc.dat");
  // The other process must hold the lock before the extraction starts, or the target would look
  // free and be used.
  ASSERT_TRUE(peer.wait_locked());
  paths files;
  const std::unique_ptr<vopa::lock_directory> lock =
      vopa::extract_lz_files_ex(m_base, lzma_pack(example_archive()), &files);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->directory(), m_target + "_1");
  expect_example_in(m_target + "_1");
  // The held folder must stay without the package's files; the lock file in it is the peer's.
  EXPECT_FALSE(exists(m_target + "/a.txt"));
  EXPECT_EQ(files, (paths{m_target + "_1/a.txt", m_target + "_1/sub/dir/b"}));
}

// When the first folder is in the way, the second attempt goes to a folder
// with a random suffix; the paths reported are those of that folder alone.
TEST_F(ExtractionTest, ExRetriesOnceInAFolderWithARandomSuffix) {
  fs::create_directory(m_target);
  fs::create_directory(m_folder.file("outside"));
  // The link lets a.txt through and stops sub/dir/b, so the first attempt fails half way, with one
  // file already written.
  fs::create_directory_symlink(m_folder.file("outside"), m_target + "/sub");
  paths files;
  const std::unique_ptr<vopa::lock_directory> lock =
      vopa::extract_lz_files_ex(m_base, lzma_pack(example_archive()), &files);
  ASSERT_NE(lock, nullptr);
  const std::string folder = lock->directory();
  EXPECT_TRUE(std::regex_match(folder, std::regex(m_target + "_[0-9a-f]{8}"))) << folder;
  expect_example_in(folder);
  // The a.txt of the first attempt must not be listed, or the caller would take it as part of the
  // package in use.
  EXPECT_EQ(files, (paths{folder + "/a.txt", folder + "/sub/dir/b"}));
  // The first attempt's lock is gone, its file stays.
  EXPECT_FALSE(exists(m_target + "/writeacc.dat"));
  EXPECT_EQ(read_file(m_target + "/a.txt"), "abc");
  EXPECT_EQ(entries_in(m_folder.file("outside")), 0u);
}

TEST_F(ExtractionTest, ExGivesNoLockWhenBothAttemptsFail) {
  // The base is a plain file, so neither pkg nor a suffixed sibling can be made below it.
  write_file(m_folder.file("plain"), "not a folder");
  paths files;
  EXPECT_EQ(vopa::extract_lz_files_ex(m_folder.file("plain"), lzma_pack(example_archive()), &files),
            nullptr);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(read_file(m_folder.file("plain")), "not a folder");
}

}  // namespace
