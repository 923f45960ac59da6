/*
 * Checks reading and writing whole files through get_file and put_file, for strings and for netbuf
 * buffers. put_file writes a new file and renames it over the path, and most tests here probe what
 * follows from that: permissions and owner have to be carried over, links are replaced, and a
 * failure or a killed writer leaves the old value. Failures are provoked with real system limits,
 * a forked child and a folder in the way. The umask and the size limit apply to the whole process,
 * so scoped objects hold them.
 */
#include "files/whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/exception_text.h"
#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "files_support.h"

namespace {

using files_test::read_file;
using files_test::temp_folder;
using files_test::write_file;

// Sorted, because directory order is unspecified and lists are compared whole.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using qor_test::failure_of;

// Follows links, so tests that care about a link check for it separately. A failed call is
// reported and yields zeroed fields, since a fatal assertion cannot be used in a function that
// returns a value.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

mode_t mode_of(const std::string& path) { return stat_of(path).st_mode & 07777; }

// The first term repeats after 256 bytes and the second shifts it by one after 4099, so a repeated
// or swapped block is noticed. Byte 3 is 21, while byte 4099, at the same place in its run of 256,
// is 22.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  return bytes;
}

using qor_test::umask_scope;

// Lets this process write files of at most `limit` bytes, as a disk with
// that much room left would. With SIGXFSZ ignored, a write past the limit
// fails with EFBIG instead of ending the process.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    // Ignored before the limit drops, so there is no moment in which a long write could end the
    // process.
    m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. Keeping the hard limit is what allows the destructor to
    // raise it again without privileges.
    const rlimit lowered{limit, m_old.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  // Undone in reverse order: the limit is lifted while the signal is still ignored.
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_old_handler);
  }

 private:
  rlimit m_old;
  sighandler_t m_old_handler;
};

TEST(WholeFile, RoundTripsStringsAndBuffersOfEverySize) {
  temp_folder folder;
  const std::string path = folder.file("data");
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string content = pattern_bytes(size);
    vopa::put_file(path, content);
    // Old content in the target string must be replaced, not appended to.
    std::string text = "stale";
    vopa::get_file(text, path);
    EXPECT_EQ(text, content);

    // A buffer built from two parts, for example 100000 and 200000 bytes, must be written
    // completely and in order. For size 1 the first part is empty.
    vopa::netbuf pieces = vopa::netbuf::from_string(content.substr(0, size / 3));
    pieces.append(vopa::netbuf::from_string(content.substr(size / 3)));
    vopa::put_file(path, pieces);
    EXPECT_EQ(read_file(path), content);
    // The block size must not affect the result: 65536 bytes in blocks of 1000 end with a partial
    // block of 536, and zero is accepted too.
    for (std::size_t block : {std::size_t{0}, std::size_t{1000}}) {
      vopa::netbuf buffer = vopa::netbuf::from_string("stale");
      vopa::get_file(buffer, path, block);
      EXPECT_EQ(buffer.to_string(), content);
    }
  }
  // Ten replacements of the same path have left no temporary file.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"data"});
}

TEST(WholeFile, GetFileThrowsForAMissingFileAndAFolder) {
  temp_folder folder;
  std::string text = "stale";
  const std::string missing = folder.file("missing");
  const std::string failure = failure_of([&] { vopa::get_file(text, missing); });
  EXPECT_NE(failure.find("'fopen'"), std::string::npos) << failure;
  EXPECT_NE(failure.find(missing), std::string::npos) << failure;
  // The string is emptied even though the call throws, so a caller that catches the error does not
  // go on with the old text.
  EXPECT_EQ(text, "");
  vopa::netbuf buffer;
  EXPECT_THROW(vopa::get_file(buffer, missing), vopa::exception);
  // On Linux a folder can be opened for reading and the error comes with the read itself, so this
  // covers a later step than the missing file does.
  EXPECT_THROW(vopa::get_file(text, folder.path()), vopa::exception);
  EXPECT_THROW(vopa::get_file(buffer, folder.path(), 0), vopa::exception);
}

TEST(PutFile, ChoosesOrKeepsPermissions) {
  // Pins the umask so that the expected modes do not depend on the environment: 0666 without 022
  // is 0644.
  umask_scope mask(022);
  temp_folder folder;
  const std::string path = folder.file("f");

  vopa::put_file(path, "new file");
  EXPECT_EQ(mode_of(path), 0644u);  // 0666 less the umask, as fopen creates

  // The replacement is a new file, so the old mode survives only if put_file copies it.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  vopa::put_file(path, "kept");
  EXPECT_EQ(mode_of(path), 0640u);

  // A mode given by the caller wins over the 0640 of the existing file, and the next call without
  // one then keeps 0600.
  vopa::put_file(path, "secret", 0600);
  EXPECT_EQ(mode_of(path), 0600u);
  vopa::put_file(path, "still secret");
  EXPECT_EQ(mode_of(path), 0600u);

  vopa::put_file(folder.file("other"), "secret", 0600);
  EXPECT_EQ(mode_of(folder.file("other")), 0600u);
  // The umask applies to a requested mode as well; 0600 above merely has no bits for it to remove.
  vopa::put_file(folder.file("masked"), "x", 0666);
  EXPECT_EQ(mode_of(folder.file("masked")), 0644u);
}

TEST(PutFile, KeepsTheOwnerOfTheFileItReplaces) {
  if (!files_test::can_chown()) GTEST_SKIP() << "needs a process that may give files away";
  temp_folder folder;
  const std::string path = folder.file("theirs");
  write_file(path, "old");
  ASSERT_EQ(::chown(path.c_str(), files_test::stranger, files_test::stranger), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // A new file belongs to its creator and a rename does not change that, so the owner and group
  // have to be handed over explicitly.
  vopa::put_file(path, "new");
  const struct stat st = stat_of(path);
  EXPECT_EQ(st.st_uid, files_test::stranger);
  EXPECT_EQ(st.st_gid, files_test::stranger);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The rename replaces a link planted at the path; the file it pointed to
// keeps its content and lends the new file neither its owner nor its mode.
TEST(PutFile, ReplacesALinkInsteadOfWritingThroughIt) {
  temp_folder folder;
  write_file(folder.file("victim"), "precious");
  // The victim's mode, and its owner where that can be changed, differ from what the new file
  // should get, so a borrowed attribute would show.
  ASSERT_EQ(::chmod(folder.file("victim").c_str(), 0644), 0);
  if (files_test::can_chown()) {
    ASSERT_EQ(::chown(folder.file("victim").c_str(), files_test::stranger, files_test::stranger), 0);
  }
  std::filesystem::create_symlink(folder.file("victim"), folder.file("link"));
  vopa::put_file(folder.file("link"), "secret", 0600);
  EXPECT_FALSE(std::filesystem::is_symlink(folder.file("link")));
  EXPECT_EQ(read_file(folder.file("link")), "secret");
  EXPECT_EQ(read_file(folder.file("victim")), "precious");
  const struct stat st = stat_of(folder.file("link"));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A folder with content at the path makes the rename itself fail, after the
// new content has been written and synced.
TEST(PutFile, AFailedRenameLeavesWhatWasThereAndNoTemporaryFile) {
  temp_folder folder;
  const std::string path = folder.file("taken");
  std::filesystem::create_directory(path);
  write_file(path + "/inside", "old");
  const std::string failure = failure_of([&] { vopa::put_file(path, "new"); });
  // The message must name the failing system call, the function that made it and the path in
  // brackets.
  EXPECT_NE(failure.find("'rename'"), std::string::npos) << failure;
  EXPECT_NE(failure.find("called in 'put_file'"), std::string::npos) << failure;
  EXPECT_NE(failure.find("[" + path + "]"), std::string::npos) << failure;
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(read_file(path + "/inside"), "old");

  // With no folder to hold it, the new file cannot even be created, so the failure comes at the
  // opening step. The quotes keep this from matching 'fopen'.
  EXPECT_NE(failure_of([&] { vopa::put_file(folder.file("no/such/f"), "x"); }).find("'open'"),
            std::string::npos);
}

TEST(PutFile, AFullDiskLeavesTheOldValueAndNoTemporaryFile) {
  temp_folder folder;
  const std::string path = folder.file("settings");
  // At 3000 bytes the old value fits under the 4096-byte limit set below, while both new values
  // exceed it.
  const std::string old_value = pattern_bytes(3000);
  vopa::put_file(path, old_value);
  std::string failure;
  {
    file_size_limit room(4096);
    // A write that crosses the limit can first succeed in part; the error comes with the next one,
    // so put_file has to check for short writes and carry on to see it.
    failure = failure_of([&] { vopa::put_file(path, pattern_bytes(100000)); });
    EXPECT_THROW(vopa::put_file(path, vopa::netbuf::from_string(pattern_bytes(5000))),
                 vopa::exception);
  }
  EXPECT_NE(failure.find("'write'"), std::string::npos) << failure;
  // This is the system's text for EFBIG, so the original error has to survive the clean-up.
  EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
  EXPECT_EQ(read_file(path), old_value);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings"});
}

// A writer that dies in the middle of its write, before the rename: the
// kernel ends it with SIGXFSZ once its new file reaches the size limit.
TEST(PutFile, AWriterKilledMidWriteLeavesTheOldValue) {
  temp_folder folder;
  const std::string path = folder.file("settings");
  const std::string old_value = "old value";
  vopa::put_file(path, old_value);
  const std::string new_value = pattern_bytes(200000);  // made before fork: the child only writes

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ dumps core, so core files are turned off to keep the child
    // from leaving one.
    const rlimit no_core{0, 0}, room{8192, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &room);
    ::signal(SIGXFSZ, SIG_DFL);
    // Ignored and blocked signals are inherited across fork, and either state would let the write
    // return an error instead of ending the child.
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    ::sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
    // Nothing may escape into the test runner's copy in the child. The _exit that follows also
    // skips destructors, which would otherwise act on the parent's temporary folder.
    try {
      vopa::put_file(path, new_value);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that got past put_file exits normally with 0, and then the test would have proved
  // nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer was not killed, status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_EQ(read_file(path), old_value);
  // The killed writer's half-written file is all that it left.
  const std::vector<std::string> names = names_in(folder.path());
  ASSERT_EQ(names.size(), 2u);
  // The temporary name is not fixed, so the stray is whichever entry is not settings.
  const std::string stray = folder.file(names[0] == "settings" ? names[1] : names[0]);
  // The kernel lets the file grow to exactly 8192 bytes and sends the signal at the next write.
  EXPECT_EQ(read_file(stray), new_value.substr(0, 8192));

  // The next writer is not disturbed by it.
  vopa::put_file(path, "next value");
  EXPECT_EQ(read_file(path), "next value");
}

// Readers of a file that is replaced again and again always see one whole
// value, never a cut or a mix.
TEST(PutFile, ReadersSeeEitherTheOldOrTheNewValue) {
  temp_folder folder;
  const std::string path = folder.file("shared");
  // Different letters and lengths, so that neither a cut value nor a mixture can equal one of the
  // two.
  const std::string a(50000, 'a'), b(70000, 'b');
  vopa::put_file(path, a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Starts with b because a is already there, so each round changes the content.
    for (int i = 0; i < 60; ++i) vopa::put_file(path, i % 2 ? a : b);
    done = true;
  });
  int reads = 0, torn = 0;
  std::string value;
  // The second condition guarantees one read even if the writer finishes before this loop begins.
  while (!done || reads == 0) {
    vopa::get_file(value, path);
    ++reads;
    if (value != a && value != b) ++torn;
  }
  // Joined before the folder is destroyed, since the writer uses the path and the flag by
  // reference.
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
