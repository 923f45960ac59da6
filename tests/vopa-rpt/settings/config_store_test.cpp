/*
 * Checks the settings store, which keeps a value in a file of its own below the location's folder
 * or, when volatile, in a memory layer that reads consult first. The fixture gives each case
 * temporary folders, and the helpers look at the files directly, so what is on disk is checked
 * apart from what the store reports. The last cases cover writes that are killed, that fail or
 * that race with a reader; two of them run the writer in a child process with a file size limit.
 */
#include "settings/config_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "files/paths.h"
#include "settings/config_listing.h"
#include "settings/config_paths.h"
#include "settings/settings_support.h"
#include "settings/volatile_settings.h"

namespace {

using riro::CurrentUser;
using riro::get_config_string_ex;
using riro::LocalMachine;
using riro::Persistent;
using riro::set_config_string_ex;
using riro::StorageType;
using riro::Volatile;
using qor_test::read_file;
using qor_test::write_file;

// The mask keeps the permission bits and drops the file type. A failed stat gives 0, which matches
// none of the modes expected here.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// lstat does not follow links, so even a link that leads nowhere counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value and how it is kept.
std::pair<std::string, StorageType> read(riro::StorageLocation location, const std::string& key) {
  // Starts as -1 so that a call that leaves the type unset shows up in the comparison.
  StorageType type = static_cast<StorageType>(-1);
  std::string value = get_config_string_ex(location, key, &type);
  return {value, type};
}

// Files of a folder other than the ones named.
int stray_files(const std::string& folder, const std::string& except) {
  // Counts sub-folders too, but does not look inside them.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != except) ++count;
  return count;
}

class ConfigStore : public testing::Test {
 protected:
  settings_test::temp_config_dirs dirs;
};

TEST_F(ConfigStore, PersistentValueIsTheWholePrivateFile) {
  // The length is given because the text holds a NUL: 17 bytes before it, the NUL itself and 10
  // after it make 28. Without the length the string would end after "line two".
  const std::string value("line one\nline two\0 and a NUL", 28);
  set_config_string_ex(CurrentUser, "grid\\a b/c.d", value, Persistent);

  const std::string file = dirs.user() + "grid/a+b/c%2ed";
  EXPECT_EQ(read_file(file), value);
  EXPECT_EQ(read(CurrentUser, "grid\\a b/c.d"), std::make_pair(value, Persistent));
  // The same key spelt with other separators is the same setting.
  EXPECT_EQ(get_config_string_ex(CurrentUser, "/grid//a b\\c.d/", nullptr), value);

  EXPECT_EQ(mode_of(file), 0600u);
  for (const std::string& folder : {dirs.user(), dirs.user() + "grid", dirs.user() + "grid/a+b"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
}

TEST_F(ConfigStore, ReplacingAFileMakesItPrivate) {
  set_config_string_ex(CurrentUser, "k", "old", Persistent);
  const std::string file = dirs.user() + "k";
  // Opened up by hand first, so that 0600 afterwards shows that the new file does not take over
  // the old one's mode.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  set_config_string_ex(CurrentUser, "k", "new", Persistent);
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(ConfigStore, VolatileValueShadowsTheFileUntilAPersistentSet) {
  set_config_string_ex(CurrentUser, "k", "on disk", Persistent);
  set_config_string_ex(CurrentUser, "k", "v", Volatile);
  EXPECT_EQ(read(CurrentUser, "k"), std::make_pair(std::string("v"), Volatile));
  EXPECT_EQ(read_file(dirs.user() + "k"), "on disk");

  // A persistent set must also drop the volatile value, or "v" would go on hiding the "w" in the
  // file.
  set_config_string_ex(CurrentUser, "k", "w", Persistent);
  EXPECT_EQ(read(CurrentUser, "k"), std::make_pair(std::string("w"), Persistent));

  // An empty volatile value is a value too: it hides the file.
  set_config_string_ex(CurrentUser, "k", "", Volatile);
  EXPECT_EQ(read(CurrentUser, "k"), std::make_pair(std::string(), Volatile));
  EXPECT_EQ(read_file(dirs.user() + "k"), "w");
}

TEST_F(ConfigStore, StartingTheStorageAgainKeepsTheVolatileLayer) {
  riro::init_storage();
  set_config_string_ex(CurrentUser, "k", "v", Volatile);
  // This second start comes while a value is held, and must not begin with an empty layer.
  riro::init_storage();
  EXPECT_EQ(read(CurrentUser, "k"), std::make_pair(std::string("v"), Volatile));
}

TEST_F(ConfigStore, VolatileSetTouchesNoFile) {
  set_config_string_ex(LocalMachine, "grid\\k", "v", Volatile);
  EXPECT_EQ(read(LocalMachine, "grid\\k"), std::make_pair(std::string("v"), Volatile));
  // Not even the location's folder is made for a volatile value, and the existence check looks at
  // files alone.
  EXPECT_FALSE(exists(dirs.system()));
  EXPECT_FALSE(riro::exists_config_storage(LocalMachine, "grid\\k"));
}

TEST_F(ConfigStore, LocationsKeepTheirOwnValues) {
  set_config_string_ex(LocalMachine, "k", "system", Persistent);
  set_config_string_ex(CurrentUser, "k", "user", Persistent);
  set_config_string_ex(LocalMachine, "v", "system only", Volatile);
  EXPECT_EQ(get_config_string_ex(LocalMachine, "k", nullptr), "system");
  EXPECT_EQ(get_config_string_ex(CurrentUser, "k", nullptr), "user");
  // A setting that was never stored reads as empty and Persistent, so the type does not tell
  // whether there is a file.
  EXPECT_EQ(read(CurrentUser, "v"), std::make_pair(std::string(), Persistent));
  EXPECT_EQ(read_file(dirs.system() + "k"), "system");
}

TEST_F(ConfigStore, EmptyValueDeletesTheSetting) {
  set_config_string_ex(CurrentUser, "grid\\k", "v", Persistent);
  // Empty means delete only for a persistent set; a volatile empty value is kept and hides the
  // file.
  set_config_string_ex(CurrentUser, "grid\\k", "", Persistent);
  EXPECT_FALSE(exists(dirs.user() + "grid/k"));
  // The folder stays although its last setting is gone.
  EXPECT_TRUE(is_folder(dirs.user() + "grid"));
  EXPECT_EQ(read(CurrentUser, "grid\\k"), std::make_pair(std::string(), Persistent));
  EXPECT_FALSE(riro::exists_config_storage(CurrentUser, "grid\\k"));

  // Also when nothing was stored.
  set_config_string_ex(CurrentUser, "never", "", Persistent);
  EXPECT_FALSE(exists(dirs.user() + "never"));
}

TEST_F(ConfigStore, PlainFilesInTheWayOfFoldersAreReplaced) {
  // The location's folder itself and a key's folder are plain files.
  write_file(dirs.beside("user"), "not a folder");
  set_config_string_ex(CurrentUser, "top", "1", Persistent);
  EXPECT_TRUE(is_folder(dirs.user()));
  EXPECT_EQ(read_file(dirs.user() + "top"), "1");

  set_config_string_ex(CurrentUser, "grid", "a value", Persistent);
  // The key "grid" is a plain file at this point, but "grid\x" needs a folder of that name. The
  // file gives way and its value is lost, which is why "grid" reads as empty below.
  set_config_string_ex(CurrentUser, "grid\\x", "x value", Persistent);
  EXPECT_TRUE(is_folder(dirs.user() + "grid"));
  EXPECT_EQ(read_file(dirs.user() + "grid/x"), "x value");
  EXPECT_EQ(get_config_string_ex(CurrentUser, "grid", nullptr), "");
}

TEST_F(ConfigStore, UnwritableSystemFolderKeepsTheValueInThisProcess) {
  // A plain file above the folders stops even root from making them.
  write_file(dirs.beside("blocker"), "");
  // Here the plain file lies above the location's folder and is not replaced, unlike one that
  // stands in the place of the folder itself. Making either folder therefore fails.
  riro::set_config_dirs(dirs.beside("blocker/system"), dirs.beside("blocker/user"));

  set_config_string_ex(LocalMachine, "grid\\k", "kept", Persistent);
  // The persistent set fell back to the memory layer, and the type reported says so.
  EXPECT_EQ(read(LocalMachine, "grid\\k"), std::make_pair(std::string("kept"), Volatile));

  // The user location drops what it cannot write.
  set_config_string_ex(CurrentUser, "grid\\k", "lost", Persistent);
  EXPECT_EQ(read(CurrentUser, "grid\\k"), std::make_pair(std::string(), Persistent));
}

TEST_F(ConfigStore, MissingFoldersAndFoldersReadAsEmpty) {
  EXPECT_EQ(read(CurrentUser, "nothing\\here"), std::make_pair(std::string(), Persistent));
  set_config_string_ex(CurrentUser, "grid\\x", "v", Persistent);
  EXPECT_EQ(read(CurrentUser, "grid"), std::make_pair(std::string(), Persistent));
  // A key whose file is a folder of sub-keys cannot be written over them.
  set_config_string_ex(CurrentUser, "grid", "v", Persistent);
  EXPECT_EQ(read_file(dirs.user() + "grid/x"), "v");
}

TEST_F(ConfigStore, DeleteRemovesAKeyWithEverythingBelow) {
  set_config_string_ex(CurrentUser, "grid\\a", "1", Persistent);
  set_config_string_ex(CurrentUser, "grid\\b\\c", "2", Persistent);
  set_config_string_ex(CurrentUser, "other", "3", Persistent);
  EXPECT_TRUE(riro::exists_config_storage(CurrentUser, "grid"));
  EXPECT_TRUE(riro::exists_config_storage(CurrentUser, "grid\\b\\c"));

  // The same call removes a folder with all its sub-keys here and a single file further down.
  riro::delete_config_storage(CurrentUser, "grid");
  EXPECT_FALSE(exists(dirs.user() + "grid"));
  EXPECT_FALSE(riro::exists_config_storage(CurrentUser, "grid"));
  EXPECT_EQ(get_config_string_ex(CurrentUser, "other", nullptr), "3");

  riro::delete_config_storage(CurrentUser, "other");
  EXPECT_FALSE(exists(dirs.user() + "other"));
  // Nothing there: nothing happens.
  riro::delete_config_storage(CurrentUser, "grid");
  riro::delete_config_storage(LocalMachine, "grid");
}

TEST_F(ConfigStore, ExistsAndDeleteLeaveTheVolatileLayerAlone) {
  set_config_string_ex(CurrentUser, "k", "memory", Volatile);
  EXPECT_FALSE(riro::exists_config_storage(CurrentUser, "k"));
  // Deleting works on the files alone, so the value in memory survives it.
  riro::delete_config_storage(CurrentUser, "k");
  EXPECT_EQ(read(CurrentUser, "k"), std::make_pair(std::string("memory"), Volatile));
}

TEST_F(ConfigStore, UnknownLocationWritesNoFileAnywhere) {
  const auto unknown = static_cast<riro::StorageLocation>(7);
  // An empty working folder reveals a key that was wrongly taken as a path relative to it.
  const std::string working = dirs.beside("working");
  ASSERT_TRUE(std::filesystem::create_directory(working));
  const std::string previous = vopa::get_current_dir();
  vopa::change_current_dir(working);
  set_config_string_ex(unknown, "grid\\k", "v", Persistent);
  // The working folder belongs to the whole process, so it is put back before anything is checked.
  vopa::change_current_dir(previous);
  EXPECT_TRUE(std::filesystem::is_empty(working));
  EXPECT_EQ(read(unknown, "grid\\k"), std::make_pair(std::string(), Persistent));

  // Its volatile values still have names of their own.
  set_config_string_ex(unknown, "a", "1", Volatile);
  set_config_string_ex(unknown, "b", "2", Volatile);
  // The path of any key in an unknown location is empty. If the volatile values were told apart by
  // that path alone, "b" would have overwritten "a".
  EXPECT_EQ(get_config_string_ex(unknown, "a", nullptr), "1");
  EXPECT_EQ(get_config_string_ex(unknown, "b", nullptr), "2");
}

// Runs body in a child process whose files may be at most limit bytes long
// and returns how the child ended (the waitpid status).
template <class Body>
int in_child_with_file_limit(rlim_t limit, bool killed_by_limit, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The default action of SIGXFSZ writes a core dump, which is not wanted here.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Either the kernel ends the writer at the limit, or the write fails.
    ::signal(SIGXFSZ, killed_by_limit ? SIG_DFL : SIG_IGN);
    // A signal mask is inherited through fork. Were SIGXFSZ blocked, the write would fail with
    // EFBIG and not kill the child.
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    ::sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
    // Set last, right before body runs. The child then leaves through _exit, so it neither runs on
    // into the rest of the test nor runs exit handlers copied from the parent. Only its files and
    // its exit status reach the parent; changes to memory are lost with it.
    const rlimit small{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(ConfigStore, InterruptedWriteLeavesTheOldValueReadable) {
  set_config_string_ex(CurrentUser, "grid\\k", "old value", Persistent);
  // 65536 bytes, 64 times the limit the child gets, so the write cannot finish.
  const std::string big(1 << 16, 'n');

  // The writer is killed while the new content is on its way to disk.
  const int status = in_child_with_file_limit(1024, true, [&] {
    set_config_string_ex(CurrentUser, "grid\\k", big, Persistent);
    return 0;
  });
  // Without proof that the child died in the write, the checks below would show nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

  EXPECT_EQ(read(CurrentUser, "grid\\k"), std::make_pair(std::string("old value"), Persistent));
  // The unfinished new file is left beside it; listings do not take it for
  // a value.
  EXPECT_EQ(stray_files(dirs.user() + "grid", "k"), 1);
  std::map<std::string, std::string> values;
  riro::list_config_values_ex(CurrentUser, "grid", values);
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"k", "old value"}}));

  // The leftover file does not get in the way of a later set, which runs here in the parent
  // without the limit.
  set_config_string_ex(CurrentUser, "grid\\k", big, Persistent);
  EXPECT_EQ(get_config_string_ex(CurrentUser, "grid\\k", nullptr), big);
}

TEST_F(ConfigStore, FailedWriteKeepsTheOldFile) {
  set_config_string_ex(CurrentUser, "k", "old user value", Persistent);
  set_config_string_ex(LocalMachine, "k", "old system value", Persistent);
  const std::string big(1 << 16, 'n');

  // The file grows past the limit: the write fails with EFBIG. Exit code 0
  // when the child saw what it should.
  const int status = in_child_with_file_limit(1024, false, [&] {
    set_config_string_ex(CurrentUser, "k", big, Persistent);
    set_config_string_ex(LocalMachine, "k", big, Persistent);
    // One bit for each location: exit code 1 means the user value was wrong, 2 the system value, 3
    // both.
    int wrong = 0;
    if (read(CurrentUser, "k") != std::make_pair(std::string("old user value"), Persistent)) wrong |= 1;
    // A system value that cannot be written stays in memory, while the user location goes back to
    // what the file holds.
    if (read(LocalMachine, "k") != std::make_pair(big, Volatile)) wrong |= 2;
    return wrong;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's memory layer is gone, so the parent looks at the files themselves.
  EXPECT_EQ(read_file(dirs.user() + "k"), "old user value");
  EXPECT_EQ(read_file(dirs.system() + "k"), "old system value");
  // A write that fails removes its unfinished file, whereas a killed writer has no chance to.
  EXPECT_EQ(stray_files(dirs.user(), "k"), 0);
}

TEST_F(ConfigStore, ReadersSeeTheOldOrTheNewValueNeverAPart) {
  // Each value is one letter throughout, so a shortened or mixed read equals neither of them.
  const std::string first(100000, 'a');
  const std::string second(100000, 'b');
  set_config_string_ex(CurrentUser, "k", first, Persistent);

  // The only variable both threads use, hence atomic; the two counters belong to the reading
  // thread.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Starts with second because first is already stored, so each round changes the content.
    for (int i = 0; i < 100; ++i) set_config_string_ex(CurrentUser, "k", i % 2 ? first : second, Persistent);
    done = true;
  });
  int reads = 0;
  int wrong = 0;
  // At least 10 reads are made even if the writer is done before the first one.
  while (!done || reads < 10) {
    const std::string seen = get_config_string_ex(CurrentUser, "k", nullptr);
    if (seen != first && seen != second) ++wrong;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}

}  // namespace
