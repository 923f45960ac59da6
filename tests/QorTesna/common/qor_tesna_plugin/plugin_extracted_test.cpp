/*
 * Checks how a plug-in definition unpacks its payload into the instance folder, picks the library
 * to load and records the result under its full name. A test builds a definition with make(),
 * extract_plugin() unpacks it and sets the status, and plugin_extracted::library_file() then gives
 * the recorded path, or an empty string when there is none. That record is static and outlives a
 * single definition, so tests must not reuse each other's names. Further tests drive
 * plugin_extracted directly to show when it deletes files and its claimed folder, and one saves a
 * package into the cache.
 */
#include "qor_tesna_plugin/plugin_extracted.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "files/file_listing.h"
#include "package/extraction.h"
#include "package/package_test_support.h"
#include "plugin_test_folders.h"
#include "qor_tesna_plugin/plugin_def.h"

namespace {

using package_test::exists;
using package_test::lzma_pack;
using package_test::minitar;
using qor_tesna::plugin_def;
using qor_tesna::plugin_extracted;

// The names directly inside the folder, unsorted on disk but comparable as a set; the first empty
// name ends the loop.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> out;
  vopa::read_dir dir(folder);
  for (std::string e = dir.next(); !e.empty(); e = dir.next()) out.insert(e);
  return out;
}

class PluginExtract : public testing::Test {
 protected:
  // A null lib leaves the "lib" key out altogether, so extraction has no library name to go by.
  plugin_def make(const std::string& payload, const char* lib = "libmain.so") {
    plugin_def def(plugin_def::values_map{{"name", m_name}, {"version", "1.0"}, {"platform", "linux"}});
    if (lib) def.values["lib"] = lib;
    def.payload = payload;
    return def;
  }

  plugin_test::test_folders m_folders;
  // Unique because extractions are recorded by full name: a repeated name would find an earlier
  // test's entry and skip the unpacking.
  std::string m_name = plugin_test::unique_name("extract");
};

TEST_F(PluginExtract, OncePerFullNameAndTheNamedLibraryWins) {
  // deps/libdep.so sorts before libmain.so, so simply taking the first library would give the
  // wrong one.
  const std::string payload =
      lzma_pack(minitar("root", {{"deps/libdep.so", "dep"}, {"libmain.so", "main"}}));
  plugin_def first = make(payload);
  bool save = true;
  ASSERT_TRUE(first.extract_plugin(&save));
  EXPECT_TRUE(save);
  EXPECT_EQ(first.status, plugin_def::avail_extracted);
  const std::string library = m_folders.instance() + "/root/libmain.so";
  EXPECT_EQ(plugin_extracted::library_file(first.full_name()), library);
  EXPECT_EQ(qor_test::read_file(library), "main");

  // Another definition of the same full name: nothing is unpacked again
  // (a second unpack would claim a numbered sibling of the held folder).
  plugin_def second = make(payload);
  ASSERT_TRUE(second.extract_plugin(&save));
  // save still holds true from the first call, so false here shows that the second call wrote it.
  EXPECT_FALSE(save);
  EXPECT_EQ(second.status, plugin_def::avail_extracted);
  EXPECT_EQ(entries(m_folders.instance()), (std::set<std::string>{"root"}));
  EXPECT_TRUE(make(payload).extract_plugin(nullptr));
}

TEST_F(PluginExtract, Failures) {
  struct row {
    const char* name;
    std::string payload;
    const char* lib;
    plugin_def::Plg_Avail status;
  };
  // A payload that cannot be unpacked leaves avail_none; one that unpacks but offers no matching
  // library gives avail_invalid.
  const std::vector<row> rows = {
      {"empty payload", "", "libmain.so", plugin_def::avail_none},
      {"not a pack", "not LZMA at all", "libmain.so", plugin_def::avail_none},
      {"no library", lzma_pack(minitar("none", {{"readme", "r"}})), nullptr, plugin_def::avail_invalid},
      {"not the named library", lzma_pack(minitar("other", {{"libdep.so", "d"}})), "libmain.so",
       plugin_def::avail_invalid},
  };
  // Every row has the same full name, so a failed row that left an entry behind would change the
  // result of the next one.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plugin_def def = make(r.payload, r.lib);
    bool save = true;
    EXPECT_FALSE(def.extract_plugin(&save));
    EXPECT_TRUE(save);
    EXPECT_EQ(def.status, r.status);
    EXPECT_EQ(plugin_extracted::library_file(def.full_name()), "");
  }
}

TEST_F(PluginExtract, AReplacedEntryDeletesItsFiles) {
  const std::string old_file = m_folders.root("old.so");
  qor_test::write_file(old_file, "x");
  // Both calls use the same key, so the second replaces the first entry, and dropping that entry
  // is what removes old.so.
  plugin_extracted::add_extracted(m_name, old_file, {old_file}, {});
  plugin_extracted::add_extracted(m_name, "/new.so", {}, {});
  EXPECT_FALSE(exists(old_file));
  EXPECT_EQ(plugin_extracted::library_file(m_name), "/new.so");
}

TEST_F(PluginExtract, ReleaseDeletesFilesAndTheClaimedFolder) {
  std::set<std::string> files;
  std::unique_ptr<vopa::lock_directory> claimed = vopa::extract_lz_files_ex(
      m_folders.instance(), lzma_pack(minitar("flat", {{"a.so", "a"}, {"b", "b"}})), &files);
  ASSERT_TRUE(claimed);
  // The path is copied while claimed still owns the folder; release() below hands that ownership
  // to the entry.
  const std::string folder = claimed->directory();
  {
    // The inner scope holds the only reference, so its end releases the entry, which deletes the
    // listed files and then the emptied folder.
    vopa::object<plugin_extracted> entry(
        new plugin_extracted(folder + "/a.so", files, vopa::object<vopa::lock_directory>(claimed.release())));
    EXPECT_TRUE(exists(folder + "/a.so"));
  }
  EXPECT_FALSE(exists(folder));
}

TEST_F(PluginExtract, DeletingStopsAtAFileThatStays) {
  // A non-empty folder cannot be unlinked; the paths after it stay too.
  const std::string stuck = m_folders.root("a");
  ::mkdir(stuck.c_str(), 0700);
  qor_test::write_file(stuck + "/inside", "x");
  const std::string later = m_folders.root("b");
  qor_test::write_file(later, "x");
  // The set is ordered by path, so the stuck "a" is tried before "b"; both must remain listed
  // after the failure.
  plugin_extracted entry("", {stuck, later}, {});
  entry.delete_files();
  EXPECT_EQ(entry.files, (std::set<std::string>{stuck, later}));
  EXPECT_TRUE(exists(later));
  // With no paths left, the entry's own release has nothing to try again.
  entry.files.clear();
}

TEST_F(PluginExtract, SaveWritesThePackageIntoTheCache) {
  plugin_def def = make("");
  // The explicit length keeps the NUL and what follows: 6 header bytes, the NUL and 7 payload
  // bytes make 14.
  def.content = std::string("name=x\0payload", 14);
  ASSERT_TRUE(def.save_plugin());
  // The file name comes from the definition's values, not from the name=x inside content.
  const std::string file = m_folders.cache() + "/" + def.full_name() + "_linux.plugin";
  EXPECT_EQ(qor_test::read_file(file), def.content);
  EXPECT_EQ(qor_test::mode_of(file), 0600u);
}

}  // namespace
