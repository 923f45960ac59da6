// The session's restore file end to end: saved from a connected session,
// cleared by the stop paths, and read back by the session arguments of a
// new program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config_init/configuration_init.h"
#include "files/standard_folders.h"
#include "files/whole_file.h"
#include "platform/keyring_session.h"
#include "restore_test_support.h"
#include "session/restore_file.h"
#include "session/restore_folder.h"
#include "session/session_lock.h"
#include "settings/memory_secret_store.h"
#include "support/case_names.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace {

namespace fs = std::filesystem;
using qor_test::operator<<;
using qor_test::mode_of;
using qor_restore_test::make_restore_controller;
using qor_restore_test::private_home;
using qor_restore_test::restore_controller;

// Upper bound for the waits on a session's destruction and on the second program's output and
// exit. Reaching it fails the test instead of letting it hang.
constexpr auto limit = std::chrono::seconds(60);

// A session in the state of a connected client: its parameters in the
// tree and a reliable channel that knows its restart secrets.
class connected_session {
 public:
  // Sets up what a save needs: a session id and a channel with secrets. The id "ab" decides the
  // file name, since its bytes 0x61 0x62 written in hex give "6162.dat", the path many tests below
  // expect.
  connected_session() : session(make_restore_controller()) {
    auto config = session->config();
    config->set("session_params.sid_string", "ab");
    config->set("session_params.code", "123 456 789");
    // Put in the tree so that the save test can prove it stays out of the file.
    config->set("session_params.desk_private_key", "desk-private-key-text");
    config->set("connect_params.connect", "127.0.0.1");
    config->set("app_on.load.connect", "yes");
    // The session becomes the channel's sink here, and set_channel below gives the session the
    // channel, so each holds the other until the destructor parts them.
    channel = vopa::object<vopa::rptSafeChannel>(
        new vopa::rptSafeChannel(true, 7, vopa::object<vopa::rptSafeChannelSink>(session)));
    // These two values come back in the restore file as "reconnect_params.secret_local" and
    // "reconnect_params.secret_remote".
    channel->secret_set({{"secret_local", "local-secret"}, {"secret_remote", "remote-secret"}});
    session->set_channel(channel);
  }
  // The channel's stop ends the session on threads of its own, and the
  // session lets go of its restore file's lock only when it is destroyed:
  // the test waits for that, so its home folder goes after the last change.
  ~connected_session() {
    // The flag is shared and copied out first, because the session's own member can't be read once
    // the last handle has gone.
    const std::shared_ptr<std::atomic<bool>> destroyed = session->destroyed;
    // The channel holds the session as its sink: break the cycle.
    session->set_channel({});
    channel->stop(0, true);
    channel.reset();
    session.reset();
    // An EXPECT, as gtest's ASSERT macros return from the function and can't be used in a
    // destructor.
    EXPECT_TRUE(qor_test::wait_until([&] { return destroyed->load(); }, limit));
  }

  vopa::object<restore_controller> session;
  vopa::object<vopa::rptSafeChannel> channel;
};

// Decodes the file straight from disk, so a test sees what was written and not what the session
// still has in its tree.
qorjson::element file_state(const std::string& path) {
  return qor_tesna::decode_restore_file(qor_test::read_file(path));
}

// The home is declared before the session and so destroyed after it; the session's destructor may
// still touch files in there. The other tests keep the same order.
TEST(restore_save, writes_a_private_file_named_after_the_session_and_holds_its_lock) {
  private_home home;
  // With an umask of 0 nothing is masked off, so the 0700 and 0600 below must come from the modes
  // the saving code asks for and not from the environment of the test run.
  qor_test::umask_scope open_mask(0);
  connected_session c;
  std::string path;
  // A folder asked for elsewhere gets nothing.
  fs::create_directory(home.file("asked"));
  ASSERT_TRUE(c.session->connect_file_save(home.file("asked"), path));
  EXPECT_EQ(path, home.folder() + "/6162.dat");
  EXPECT_TRUE(fs::is_empty(home.file("asked")));
  EXPECT_EQ(mode_of(home.folder()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path + ".lock"), 0600u);
  EXPECT_TRUE(c.session->connect_file_exists());

  const qorjson::element state = file_state(path);
  EXPECT_EQ(state.c_get_value_auto("session_params.sid_string", nullptr, std::string()), "ab");
  EXPECT_EQ(state.c_get_value_auto("session_params.code", nullptr, std::string()), "123 456 789");
  EXPECT_EQ(state.c_get_value_auto("connect_params.connect", nullptr, std::string()), "127.0.0.1");
  EXPECT_EQ(state.c_get_value_auto("reconnect_params.secret_local", nullptr, std::string()), "local-secret");
  EXPECT_EQ(state.c_get_value_auto("reconnect_params.secret_remote", nullptr, std::string()), "remote-secret");
  EXPECT_EQ(state.c_get_value_auto("app_on.load.connect", nullptr, std::string()), "yes");
  // The saved arguments are those the next start needs: the option that connect_check reads, with
  // the path in quotes.
  EXPECT_EQ(state.c_get_value_auto("args", nullptr, std::string()), "--connect-restore \"" + path + "\"");
  EXPECT_EQ(state.c_get_value_auto("binary", nullptr, std::string()), vopa::get_exe_path());
  ASSERT_NE(state.c_get("external_params"), nullptr);
  // The session never had "external_params", and the file says so with an explicit null. On
  // restore a null removes the key, as a_null_member_removes_its_key shows.
  EXPECT_EQ(state.c_get("external_params")->kind(), qorjson::kind_null);
  // No relay connection: no hint.
  EXPECT_EQ(state.c_get("connect_params.hint"), nullptr);
  // The desk's key is nowhere in the file.
  EXPECT_EQ(state.c_get("session_params.desk_private_key"), nullptr);
  // Searching the raw bytes also finds the key if it was written under some other member name.
  EXPECT_EQ(qor_test::read_file(path).find("desk-private-key-text"), std::string::npos);
}

// Two traces would give a second write away: the marker text "kept" would be overwritten, or the
// changed id "cd" would produce a file named 6364.dat.
TEST(restore_save, a_second_save_returns_the_first_path_without_writing) {
  private_home home;
  connected_session c;
  std::string first, second;
  ASSERT_TRUE(c.session->connect_file_save("", first));
  qor_test::write_file(first, "kept");
  c.session->config()->set("session_params.sid_string", "cd");
  ASSERT_TRUE(c.session->connect_file_save("", second));
  EXPECT_EQ(second, first);
  EXPECT_EQ(qor_test::read_file(first), "kept");
  EXPECT_FALSE(fs::exists(home.folder() + "/6364.dat"));
}

// The first block has an id but no channel, the second a channel but no id. Either lack must make
// the save return false.
TEST(restore_save, is_refused_without_a_channel_or_a_session_id_and_leaves_nothing) {
  private_home home;
  {
    auto s = make_restore_controller();
    s->config()->set("session_params.sid_string", "ab");
    // The output path must keep its old value on a refusal, which a non-empty start value makes
    // visible.
    std::string path = "untouched";
    EXPECT_FALSE(s->connect_file_save("", path));
    EXPECT_EQ(path, "untouched");
  }
  {
    connected_session c;
    c.session->config()->erase("session_params.sid_string");
    std::string path;
    EXPECT_FALSE(c.session->connect_file_save("", path));
    EXPECT_FALSE(c.session->connect_file_exists());
  }
  // Both outcomes are fine: the folder was never made, or it was made and holds neither a file nor
  // a leftover lock.
  EXPECT_TRUE(!fs::exists(home.folder()) || fs::is_empty(home.folder()));
}

TEST(restore_save, a_file_locked_by_another_holder_is_not_written) {
  private_home home;
  connected_session c;
  const std::string expected = qor_tesna::make_restore_folder() + "/6162.dat";
  // Takes the lock on the very path the session will work out for "ab". It is held to the end of
  // the test, so the save meets it.
  vopa::object<vopa::lock_file> other = qor_tesna::lock_session(expected, nullptr);
  ASSERT_TRUE(other);
  std::string path;
  EXPECT_FALSE(c.session->connect_file_save("", path));
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_FALSE(c.session->connect_file_exists());
}

// One way to stop: "remove" is the argument of connect_file_clear, and "file_kept" says whether
// the restore file outlives the call. The lock is released either way.
struct clear_case {
  const char* name;
  bool remove;
  bool file_kept;
};

class restore_clear : public testing::TestWithParam<clear_case> {};

TEST_P(restore_clear, releases_the_lock_and_deletes_the_file_when_asked) {
  private_home home;
  connected_session c;
  std::string path;
  ASSERT_TRUE(c.session->connect_file_save("", path));
  // After this the session no longer counts the file as its own, even when the file stays on disk,
  // so connect_file_exists is false in both cases.
  c.session->connect_file_clear(GetParam().remove);
  EXPECT_FALSE(c.session->connect_file_exists());
  EXPECT_FALSE(fs::exists(path + ".lock"));
  EXPECT_EQ(fs::exists(path), GetParam().file_kept);
  // Forgotten: the next save writes anew.
  std::string again;
  // Without the clear, a second save would return the remembered path and write nothing. In the
  // "delete" case the file's return proves a real write.
  ASSERT_TRUE(c.session->connect_file_save("", again));
  EXPECT_EQ(again, path);
  EXPECT_TRUE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(cases, restore_clear,
                         testing::Values(clear_case{"delete", true, false}, clear_case{"keep", false, true}),
                         [](const testing::TestParamInfo<clear_case>& info) { return info.param.name; });

// A stop path may clear without knowing whether a save ever happened, so the call has to be
// harmless on a session that never saved.
TEST(restore_clear, without_a_file_does_nothing) {
  private_home home;
  auto s = make_restore_controller();
  s->connect_file_clear(true);
  EXPECT_FALSE(s->connect_file_exists());
}

// One command line for connect_check. The code and the result are separate expectations: in
// "no_connect_params" the code "1" is stored, yet the check returns false because there is nothing
// to connect to.
struct arguments_case {
  const char* name;
  std::vector<std::string> arguments;
  const char* code;  // "session_params.code" afterwards
  bool with_connect_params;
  bool result;
};

class connect_arguments : public testing::TestWithParam<arguments_case> {};

TEST_P(connect_arguments, set_the_session_code) {
  private_home home;
  auto s = make_restore_controller();
  s->config()->set_vector("app_args", GetParam().arguments);
  if (GetParam().with_connect_params) s->config()->set("connect_params.connect", "127.0.0.1");
  EXPECT_EQ(s->connect_check(), GetParam().result);
  // A key that was not set reads as an empty string, which is what the cases without a code
  // expect.
  EXPECT_EQ(s->config()->get("session_params.code"), GetParam().code);
}

// "--connect" takes the argument after it as it stands, blanks included. When it comes last there
// is no value, so no code is set, and "--connect-uid" must not match as a prefix.
INSTANTIATE_TEST_SUITE_P(
    cases, connect_arguments,
    testing::Values(
        arguments_case{"code", {"--connect", "123456789"}, "123456789", true, true},
        arguments_case{"code_with_blanks", {"-x", "--connect", "123 456 789", "-y"}, "123 456 789", true, true},
        arguments_case{"no_connect_params", {"--connect", "1"}, "1", false, false},
        arguments_case{"connect_last", {"--username", "--connect"}, "", true, false},
        arguments_case{"other_connect_options", {"--connect-uid", "7"}, "", true, false},
        // "--connect" as the value of another option is still a value.
        arguments_case{"code_taken_as_value", {"--connect", "--connect", "5"}, "--connect", true, true},
        arguments_case{"none", {}, "", true, false}),
    [](const testing::TestParamInfo<arguments_case>& info) { return info.param.name; });

// A restore file as a first program leaves it for the next start.
std::string saved_file() {
  // Leaves the file unlocked: clearing with false releases the lock and keeps the file. The
  // session's destructor then runs before the caller goes on, so no earlier holder is left to
  // compete with the restoring session.
  connected_session c;
  c.session->config()->set("external_params.from", "link");
  c.session->config()->set("app_run.start", "from-file");
  std::string path;
  EXPECT_TRUE(c.session->connect_file_save("", path));
  c.session->connect_file_clear(false);
  return path;
}

// Three places give "app_run.start" a different value, so the result shows which one wins:
// "from-file" must replace both "from-session" and "from-config".
TEST(restore_check, puts_the_saved_session_back_and_holds_its_lock) {
  private_home home;
  const std::string path = saved_file();
  auto shared = qor_tesna::configuration_simple("config");
  shared->set("app_run.start", "from-config");
  shared->set("app_run.other", "kept");

  auto s = make_restore_controller();
  auto config = s->config();
  config->set_vector("app_args", {"--connect-restore", path});
  config->set("app_run.start", "from-session");
  config->set("app_run.other", "kept");
  // The file has no such key. It must vanish, because a restored group replaces the session's
  // group as a whole and is not merged into it.
  config->set("session_params.stale", "gone");
  ASSERT_TRUE(s->connect_check());
  // Comparing the whole map shows that the stale key is gone, that no desk key came back, and that
  // the session is marked as a restored one.
  EXPECT_EQ(config->get_map("session_params"),
            (std::map<std::string, std::string>{{"__restore_connection__", "true"},
                                                {"code", "123 456 789"},
                                                {"sid_string", "ab"}}));
  EXPECT_EQ(config->get_map("reconnect_params"),
            (std::map<std::string, std::string>{{"secret_local", "local-secret"},
                                                {"secret_remote", "remote-secret"}}));
  EXPECT_EQ(config->get("connect_params.connect"), "127.0.0.1");
  EXPECT_EQ(config->get("external_params.from"), "link");
  // The file's "app_run" wins over the session's, and lands in "config".
  EXPECT_EQ(shared->get("app_run.start"), "from-file");
  EXPECT_EQ(shared->get("app_run.other"), "kept");
  EXPECT_EQ(shared->get("app_on.load.connect"), "yes");
  // The restoring session now owns the file and its lock just as the saving one did, so its own
  // stop can delete both.
  EXPECT_TRUE(s->connect_file_exists());
  EXPECT_TRUE(fs::exists(path + ".lock"));

  // Cleared with the session's stop: file and lock go.
  s->connect_file_clear(true);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".lock"));
}

TEST(restore_check, a_null_member_removes_its_key) {
  private_home home;
  const std::string path = qor_tesna::make_restore_folder() + "/6162.dat";
  qorjson::element state;
  state["session_params.sid_string"].make_string() = "ab";
  state["connect_params.connect"].make_string() = "127.0.0.1";
  // Naming the member without giving it a value leaves it null, which is the case under test.
  state["external_params"];
  vopa::put_file(path, qor_tesna::encode_restore_file(state), 0600);

  auto s = make_restore_controller();
  s->config()->set("external_params.old", "x");
  s->config()->set_vector("app_args", {"--connect-restore", path});
  ASSERT_TRUE(s->connect_check());
  qorjson::element ignored;
  // get_element tells an absent key from an empty one, which get() would not: the key itself must
  // be gone, not just its old value.
  EXPECT_FALSE(s->config()->get_element("external_params", ignored));
}

TEST(restore_check, waits_for_the_console_when_asked) {
  private_home home;
  log_capture log;
  const std::string path = saved_file();
  auto s = make_restore_controller();
  s->config()->set_vector("app_args", {"--wait-for-console", "--connect-restore", path});
  int asked = 0;
  std::vector<long long> pauses;
  // False on the first two calls and true on the third. The session therefore asks three times and
  // pauses twice in between, for 500 and then 1000 ms, and logs the reason once.
  s->lock_wait().on_console = [&] { return ++asked > 2; };
  // Records the pause instead of sleeping, so the test takes no real time and can check the exact
  // lengths.
  s->lock_wait().pause = [&](long long ms) { pauses.push_back(ms); };
  EXPECT_TRUE(s->connect_check());
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(pauses, (std::vector<long long>{500, 1000}));
  EXPECT_EQ(log.ending(s->name() + ": cannot lock session:  not on console").size(), 1u);
  EXPECT_TRUE(s->connect_file_exists());
}

// Files that "--connect-restore" must neither read nor delete.
struct refused_case {
  // Each case differs from a usable file in the one respect its name gives, so the refusal can be
  // put down to that.
  const char* name;
  // Makes the entry from a valid restore file's bytes; returns the argument.
  std::string (*prepare)(const private_home& home, const std::string& bytes);
  // What must still be there afterwards, below the home.
  const char* survivor;
};

// Valid content under a valid name; just the folder is wrong.
std::string outside_folder(const private_home& home, const std::string& bytes) {
  qor_test::write_file(home.file("6162.dat"), bytes);
  return home.file("6162.dat");
}

// The entry has the right folder and name but is a symbolic link to a file outside. Neither the
// link nor its target may be touched.
std::string link_inside(const private_home& home, const std::string& bytes) {
  qor_test::write_file(home.file("target.dat"), bytes);
  fs::create_symlink(home.file("target.dat"), home.folder() + "/6162.dat");
  return home.folder() + "/6162.dat";
}

// Valid content in the right folder, but the name is not one a session would give its file.
std::string other_name(const private_home& home, const std::string& bytes) {
  qor_test::write_file(home.folder() + "/notes.txt", bytes);
  return home.folder() + "/notes.txt";
}

// One byte over the limit. The content is no restore file either, so the log must show that it was
// refused, not judged invalid and deleted.
std::string too_large(const private_home& home, const std::string&) {
  qor_test::write_file(home.folder() + "/6162.dat", std::string(qor_tesna::max_restore_file_size + 1, 'x'));
  return home.folder() + "/6162.dat";
}

class restore_refused : public testing::TestWithParam<refused_case> {};

// A refused file is one the session must not treat as its own, so it stays. Compare
// restore_invalid below, where a file with the right place and name but bad content is deleted.
TEST_P(restore_refused, is_left_alone) {
  private_home home;
  log_capture log;
  // The folder has to exist before prepare runs, since most cases write into it.
  qor_tesna::make_restore_folder();
  qorjson::element state;
  state["session_params.sid_string"].make_string() = "ab";
  state["connect_params.connect"].make_string() = "127.0.0.1";
  const std::string bytes = qor_tesna::encode_restore_file(state).to_string();
  const std::string argument = GetParam().prepare(home, bytes);
  const std::string survivor = home.file(GetParam().survivor);
  const std::string before = qor_test::read_file(survivor);

  auto s = make_restore_controller();
  s->config()->set_vector("app_args", {"--connect-restore", argument});
  EXPECT_FALSE(s->connect_check());
  EXPECT_FALSE(s->connect_file_exists());
  // symlink_status looks at the entry itself, so for the link case this checks the link and not
  // the file it points to.
  EXPECT_TRUE(fs::exists(fs::symlink_status(argument)));
  EXPECT_EQ(qor_test::read_file(survivor), before);
  EXPECT_EQ(log.matching("refusing restore file").size(), 1u);
  EXPECT_TRUE(log.matching("deleting invalid connect file").empty());
  EXPECT_FALSE(fs::exists(home.folder() + "/6162.dat.lock"));
}

INSTANTIATE_TEST_SUITE_P(
    cases, restore_refused,
    testing::Values(refused_case{"outside_the_folder", &outside_folder, "6162.dat"},
                    refused_case{"link_in_the_folder", &link_inside, "target.dat"},
                    refused_case{"not_a_restore_name", &other_name, "state/qortesna/restore/notes.txt"},
                    refused_case{"larger_than_a_mebibyte", &too_large, "state/qortesna/restore/6162.dat"}),
    [](const testing::TestParamInfo<refused_case>& info) { return info.param.name; });

// A null content means that no file is made, while "" makes an empty one; both count as invalid.
struct invalid_case {
  const char* name;
  const char* content;  // null: no file
};

class restore_invalid : public testing::TestWithParam<invalid_case> {};

TEST_P(restore_invalid, is_deleted_and_nothing_is_restored) {
  private_home home;
  log_capture log;
  const std::string path = qor_tesna::make_restore_folder() + "/6162.dat";
  if (GetParam().content) qor_test::write_file(path, GetParam().content);
  auto s = make_restore_controller();
  // The bad restore argument comes first, so the code "42" can be set only if the walk carries on
  // past it.
  s->config()->set_vector("app_args", {"--connect-restore", path, "--connect", "42"});
  // Needed for a true result, as the bad file supplies no connect parameters of its own.
  s->config()->set("connect_params.connect", "127.0.0.1");
  // The walk goes on after the bad file.
  EXPECT_TRUE(s->connect_check());
  EXPECT_EQ(s->config()->get("session_params.code"), "42");
  EXPECT_EQ(s->config()->get("session_params.__restore_connection__"), "");
  EXPECT_EQ(log.ending(s->name() + ": deleting invalid connect file").size(), 1u);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".lock"));
  // No lock is made for a file that turns out to be invalid, so there is none to clean up.
  EXPECT_TRUE(log.matching("creating session lock").empty());
  EXPECT_FALSE(s->connect_file_exists());
}

INSTANTIATE_TEST_SUITE_P(cases, restore_invalid,
                         testing::Values(invalid_case{"missing", nullptr}, invalid_case{"garbage", "garbage"},
                                         invalid_case{"empty", ""}),
                         [](const testing::TestParamInfo<invalid_case>& info) { return info.param.name; });

// The program that holds a restore file's lock while the test's session
// wants it: the test program started again with QOR_RESTORE_LOCK_FILE
// naming the file. Instead of running tests it takes the file's lock, says
// "holding" and keeps the lock until its standard input ends.
constexpr const char* holder_variable = "QOR_RESTORE_LOCK_FILE";

class lock_holder_environment : public testing::Environment {
 public:
  // Does nothing in a normal test run. With the variable set, this process becomes the lock holder
  // and exits before a test can start.
  void SetUp() override {
    const char* file = std::getenv(holder_variable);
    if (!file) return;
    {
      // The inner block matters: the lock is released at its closing brace, and std::_Exit below
      // runs no destructors that could do it later.
      vopa::object<vopa::lock_file> lock = qor_tesna::lock_session(file, nullptr);
      // std::endl flushes, which a pipe needs: the parent waits for this line before it starts its
      // own session.
      std::cout << (lock ? "holding" : "not locked") << std::endl;
      char c;
      // Bytes that arrive are ignored. The loop ends when read returns 0 at the end of input, or a
      // negative value on an error.
      while (::read(0, &c, 1) > 0) {
      }
    }
    std::_Exit(0);
  }
};

// Registers the environment before main runs. gtest takes ownership of the object, so it must not
// be deleted here.
[[maybe_unused]] testing::Environment* const holder_environment =
    testing::AddGlobalTestEnvironment(new lock_holder_environment);

TEST(restore_check, a_second_program_waits_for_the_lock_and_then_proceeds) {
  private_home home;
  log_capture log;
  const std::string path = saved_file();
  // The link is resolved here in the parent: inside the child, /proc/self/exe would name env and
  // not the test program.
  const std::vector<std::string> argv = {
      "/usr/bin/env", std::string(holder_variable) + "=" + path, fs::read_symlink("/proc/self/exe").string(),
      // One test to run, so that the environment is set up.
      "--gtest_filter=restore_check.a_second_program_waits_for_the_lock_and_then_proceeds"};
  qor_test::piped_child first(argv, qor_test::piped_child::errors::shown, "",
                              qor_test::piped_child::stdin_mode::writable);
  // Without this wait the session below could take the lock before the child does, and there would
  // be no pause to observe.
  ASSERT_TRUE(first.wait_for_line("holding", limit));

  auto s = make_restore_controller();
  s->config()->set_vector("app_args", {"--connect-restore", path});
  std::vector<long long> pauses;
  // Closing the input ends the child's read loop, so it drops the lock and exits. Waiting for the
  // exit makes the next try succeed, which is why exactly one pause of 500 ms is expected.
  s->lock_wait().pause = [&](long long ms) {
    pauses.push_back(ms);
    // While the session waits, the first program ends.
    first.close_input();
    EXPECT_TRUE(first.process().wait_for(limit));
  };
  std::string holder;
  EXPECT_TRUE(s->connect_check(&holder));
  EXPECT_EQ(pauses, std::vector<long long>{500});
  // env replaces itself with the test program and keeps its process id, so the id of the started
  // child is also that of the lock's holder.
  EXPECT_EQ(holder, std::to_string(first.process().pid()));
  EXPECT_EQ(first.process().exit_code(), 0);
  EXPECT_EQ(log.ending(": cannot lock session: " + std::to_string(first.process().pid()) + " ").size(), 1u);
  EXPECT_TRUE(s->connect_file_exists());
  EXPECT_EQ(s->config()->get("session_params.sid_string"), "ab");
}

// The proxy password of "--conn-options": the restore file keeps every
// connect option but the password, which waits in the keychain under an item
// of the session and comes back on the restored start.

constexpr const char* proxy_password = "Px-93f1";
// The middle part is the session id "ab" in hex, the same as in the restore file's name, so file
// and item can be matched without storing the item's name.
const std::string password_item = "restore/6162/http_proxy_password";

// The connected session as the start-up leaves it after this command line:
// the options under "app_on.load.connect" and, through the grid's connect
// parameters, under "connect_params"; "app_args" as the loader shows it.
void load_command_line(restore_controller& session, const std::vector<std::string>& arguments) {
  auto config = session.config();
  // Drops the "connect" entry that connected_session put there, leaving the options of this
  // command line alone in the group.
  config->erase("app_on");
  qor_tesna::configuration_init loader(config);
  loader.read_cmdline(arguments, false);
  loader.check_cmdline();
  std::map<std::string, std::string> connect = config->get_map("app_on.load.connect");
  connect["connect"] = "127.0.0.1";
  // The password now sits in two groups, "app_on.load.connect" and "connect_params", and a save
  // has to leave it out of both.
  config->set_map("connect_params", connect);
}

// Saves the session and lets it go as a restart does, keeping the file.
std::string save_for_restart(const std::vector<std::string>& arguments) {
  connected_session c;
  load_command_line(*c.session, arguments);
  std::string path;
  EXPECT_TRUE(c.session->connect_file_save("", path));
  c.session->connect_file_clear(false);
  return path;
}

// The restored start of a new program from the file.
vopa::object<restore_controller> restored(const std::string& path) {
  auto s = make_restore_controller();
  s->config()->set_vector("app_args", {"--connect-restore", path});
  EXPECT_TRUE(s->connect_check());
  return s;
}

const std::vector<std::string> proxy_options = {
    "--conn-options",
    std::string("http_proxy=127.0.0.1:3128&http_proxy_user=ann&http_proxy_password=") + proxy_password +
        "&force=httpt-proxy"};

// gnome-keyring's Secret Service on a private D-Bus session bus.
class restore_keychain : public testing::Test {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_THREAD__
    // libsecret talks to the bus on glib's own threads, which are not
    // instrumented: the sanitizer reports glib's allocator against itself.
    GTEST_SKIP() << "the Secret Service runs in the normal and AddressSanitizer trees";
#endif
    ASSERT_TRUE(keyring.start_keyring());
  }
  // Asks the keyring through a separate program, so the answer does not depend on the code under
  // test. A non-zero exit code means that the item was not found.
  static keyring_test::program_result lookup() {
    return keyring_test::run({"secret-tool", "lookup", "service", "Kestrovan", "account", password_item});
  }

  // Made first, so the test's home below is the one the session sees.
  keyring_test::keyring_session keyring;
};

TEST_F(restore_keychain, keeps_the_proxy_password_out_of_the_file_and_gives_it_back_on_the_restored_start) {
  private_home home;
  log_capture log;
  std::string path;
  {
    connected_session c;
    load_command_line(*c.session, proxy_options);
    const std::vector<std::string> shown = c.session->config()->get_vector("app_args");
    ASSERT_EQ(shown.size(), 2u);
    // The argument list is shown with the password blanked out, while the other options stay
    // readable.
    EXPECT_EQ(shown[1], "http_proxy=127.0.0.1:3128&http_proxy_user=ann&http_proxy_password=<redacted>&force=httpt-proxy");
    ASSERT_TRUE(c.session->connect_file_save("", path));
    // Clearing with false must leave the keychain item in place as well as the file; the lookup
    // below relies on it.
    c.session->connect_file_clear(false);
  }
  EXPECT_EQ(qor_test::read_file(path).find(proxy_password), std::string::npos);
  const qorjson::element state = file_state(path);
  for (const char* group : {"connect_params", "app_on.load.connect"}) {
    SCOPED_TRACE(group);
    const std::string at = std::string(group) + ".";
    EXPECT_EQ(state.c_get(at + "http_proxy_password"), nullptr);
    EXPECT_EQ(state.c_get_value_auto(at + "http_proxy_user", nullptr, std::string()), "ann");
    EXPECT_EQ(state.c_get_value_auto(at + "http_proxy", nullptr, std::string()), "127.0.0.1:3128");
    EXPECT_EQ(state.c_get_value_auto(at + "force", nullptr, std::string()), "httpt-proxy");
  }
  EXPECT_EQ(lookup().output, proxy_password);

  // Two restored starts in turn (the file outlives a restart it did not
  // end), each with the password.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto s = restored(path);
    EXPECT_EQ(s->config()->get("connect_params.http_proxy_password"), proxy_password);
    EXPECT_EQ(s->config()->get("connect_params.http_proxy_user"), "ann");
    // The first start clears with false, so file and item remain for the second. The second clears
    // with true and takes both away.
    s->connect_file_clear(start == 1);
  }
  // The session's end takes the password with the file.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_NE(lookup().exit_code, 0);
  EXPECT_TRUE(log.matching(proxy_password).empty());
}

// The same paths over a keychain in memory.
class restore_memory_keychain : public testing::Test {
 protected:
  std::map<settings_test::memory_secret_store::name, std::string> items() { return keychain.store().items(); }

  private_home home;
  settings_test::scoped_memory_keychain keychain;
  log_capture log;
};

// A password is of no use without a user name, so the save neither writes it to the file nor
// stores it in the keychain. The restored start then has no reason to look for one, and logs
// nothing about it.
TEST_F(restore_memory_keychain, a_password_without_a_proxy_user_is_dropped) {
  const std::string path = save_for_restart(
      {"--conn-options", std::string("http_proxy=127.0.0.1:3128&http_proxy_password=") + proxy_password});
  EXPECT_EQ(qor_test::read_file(path).find(proxy_password), std::string::npos);
  EXPECT_TRUE(items().empty());
  auto s = restored(path);
  EXPECT_EQ(s->config()->get("connect_params.http_proxy"), "127.0.0.1:3128");
  EXPECT_EQ(s->config()->get("connect_params.http_proxy_password"), "");
  EXPECT_TRUE(log.matching("no proxy password kept").empty()) << "nothing is looked up";
}

// A failing keychain must not stop the save, nor tempt it to put the password into the file. The
// cost is a restored start that has the proxy user but no password, and says so in the log.
TEST_F(restore_memory_keychain, a_keychain_that_refuses_leaves_the_restored_start_without_the_password) {
  keychain.store().fail_everything("locked");
  const std::string path = save_for_restart(proxy_options);
  EXPECT_EQ(qor_test::read_file(path).find(proxy_password), std::string::npos);
  EXPECT_EQ(log.matching("keychain set for " + password_item + " failed with message: locked").size(), 1u);
  auto s = restored(path);
  EXPECT_EQ(s->config()->get("connect_params.http_proxy_user"), "ann");
  EXPECT_EQ(s->config()->get("connect_params.http_proxy_password"), "");
  EXPECT_EQ(log.ending(s->name() + ": no proxy password kept for the restored session").size(), 1u);
  EXPECT_TRUE(log.matching(proxy_password).empty());
}

TEST_F(restore_memory_keychain, a_password_an_earlier_version_wrote_into_the_file_is_used_as_it_is) {
  const std::string path = qor_tesna::make_restore_folder() + "/6162.dat";
  qorjson::element state;
  state["session_params.sid_string"].make_string() = "ab";
  state["connect_params.connect"].make_string() = "127.0.0.1";
  state["connect_params.http_proxy_user"].make_string() = "ann";
  state["connect_params.http_proxy_password"].make_string() = "from-the-file";
  // A different value under the same item shows which source wins: the restored session must end
  // up with "from-the-file".
  keychain.store().put("Kestrovan", password_item, "from-the-keychain");
  vopa::put_file(path, qor_tesna::encode_restore_file(state), 0600);
  auto s = restored(path);
  EXPECT_EQ(s->config()->get("connect_params.http_proxy_password"), "from-the-file");
  // Its end still takes the item named after the session.
  s->connect_file_clear(true);
  EXPECT_TRUE(items().empty());
}

}  // namespace
