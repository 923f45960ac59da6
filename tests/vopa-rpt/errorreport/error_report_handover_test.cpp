/*
 * Checks the hand-over from a running program to the run that uploads its crash report. The watch
 * call writes the options to a private file, puts the proxy password into the secret store
 * instead, and arms a function for the crash sequence to call; the clean call disarms it. The
 * upload side takes the file, which checks, reads and deletes it. Because arming changes state of
 * the whole process, the fixture cleans up after each test. A table of bad hand-overs at the end
 * runs through one parameterized test.
 */
#include "errorreport/error_report_handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "base/exception.h"
#include "runtime/runtime_hooks.h"
#include "errorreport/error_report_support.h"
#include "errorreport/relaunch_command.h"
#include "files/whole_file.h"
#include "settings/memory_secret_store.h"
#include "settings/secure_values.h"
#include "support/test_files.h"

namespace {

using crash_test::decode_options;
using crash_test::encode_options;
using crash_test::option_map;

// Uses lstat so that a link counts as existing by itself, whatever its target; the refused link
// below relies on this.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives 0 for a missing file, which no test expects as a mode.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The key contains the process id, so it names the entry of the watch call made by this same
// process.
std::string own_secret_key() {
  return "error_report/" + std::to_string(::getpid()) + "/http_proxy_password";
}

class HandOver : public testing::Test {
 protected:
  // The hook and the program to start outlive a test, so they are cleared here while the folder
  // and the secret store still exist.
  void TearDown() override { vopa::error_reporting_clean(); }

  // A watch call with the main program's kind of values.
  void watch(const std::string& program, const std::string& folder,
             const std::string& connect_options = "a=1", const std::string& reproduce = "") {
    // The tag is passed with dots on purpose; the file must hold it with underscores.
    vopa::error_reporting_watch(program, "-X \"two words\"", "relay.example.test:443",
                                connect_options, reproduce, "Qor_Tesna_4.4.1_1234", folder,
                                "dmp#out#txt#minicrash#crash");
  }

  crash_test::instance_folder instance;
  // Passwords stored by the watch call end up here, where tests can list what is left.
  settings_test::scoped_memory_keychain keychain;
};

TEST_F(HandOver, WatchWritesAPrivateFileWithoutThePassword) {
  ::mkdir(instance.file("logs").c_str(), 0700);
  // The folder is given as "logs/." but must be recorded as plain "logs".
  watch("/opt/qortesna/qortesna", instance.file("logs/."),
        "http_proxy_user=me&http_proxy_password=old+pw&mtu=1400",
        "http_proxy_password=new%20pw&force=1");

  EXPECT_EQ(mode_of(instance.handover()), 0600u);
  // The password is searched for both as passed and decoded, since "+" and "%20" each stand for a
  // space.
  const std::string content = qor_test::read_file(instance.handover());
  // Not "pw" alone: the random folder name written into the file may hold it.
  for (const char* secret : {"old+pw", "old pw", "new%20pw", "new pw"})
    EXPECT_EQ(content.find(secret), std::string::npos) << secret;
  const option_map options = decode_options(content);
  // Comparing the whole map also proves that no password entry remains and that no unexpected
  // option was added.
  EXPECT_EQ(options, (option_map{{"connect", "relay.example.test:443"},
                                 {"connect_options", "http_proxy_user=me&mtu=1400"},
                                 {"reproduce", "force=1"},
                                 {"end", "dmp#out#txt#minicrash#crash"},
                                 {"info", "Qor_Tesna_4_4_1_1234"},
                                 {"folder", instance.file("logs")},
                                 {"pid", std::to_string(::getpid())}}));
  // reproduce wins over connect_options.
  EXPECT_EQ(riro::get_secure_value(riro::CurrentUser, own_secret_key()), "new pw");
}

TEST_F(HandOver, TheArmedCallStartsTheProgramWithTheUploadArguments) {
  // The shell command writes to a relative path, so the file appears here only if the program was
  // started with the instance folder as its current directory.
  const std::string out = instance.file("relaunched.txt");
  // With -c, sh takes the first argument after the script as $0 and the rest as "$@". printf
  // repeats its format for each, so every argument is followed by a bar.
  vopa::error_reporting_watch("/bin/sh", "-c 'printf \"%s|\" \"$0\" \"$@\" > relaunched.txt'",
                              "relay", "", "", "tag", instance.path(), "crash");
  EXPECT_STREQ(vopa::relaunch_program(), "/bin/sh");
  ASSERT_NE(vopa::x_final_crash_function_call, nullptr);

  // What the crash sequence does once the crash files are written.
  vopa::x_final_crash_function_call();
  // The started program runs on its own, so the test looks for its output every 10 ms, for about 5
  // seconds at most.
  for (int i = 0; i < 500 && qor_test::read_file(out).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(qor_test::read_file(out), "--upload-error-report|" + instance.handover() + "|");
}

TEST_F(HandOver, CleanDisarmsAndForgetsThePasswordButKeepsTheFile) {
  watch("/opt/qortesna/qortesna", instance.path(), "http_proxy_password=pw");
  ASSERT_NE(vopa::x_final_crash_function_call, nullptr);
  ASSERT_EQ(riro::get_secure_value(riro::CurrentUser, own_secret_key()), "pw");

  // Hook, program and password are taken back, but the file written earlier stays on disk.
  vopa::error_reporting_clean();
  EXPECT_EQ(vopa::x_final_crash_function_call, nullptr);
  EXPECT_STREQ(vopa::relaunch_program(), "");
  EXPECT_TRUE(keychain.store().items().empty());
  EXPECT_TRUE(exists(instance.handover()));
}

TEST_F(HandOver, TheLastWatchWins) {
  watch("/opt/qortesna/qortesna", instance.path(), "http_proxy_password=pw");
  // This call carries no password, so it must also remove the one stored by the call before.
  watch("/opt/qortesna/qortesna-2", instance.path(), "mtu=1");
  EXPECT_STREQ(vopa::relaunch_program(), "/opt/qortesna/qortesna-2");
  EXPECT_EQ(decode_options(qor_test::read_file(instance.handover())).at("connect_options"),
            "mtu=1");
  EXPECT_TRUE(keychain.store().items().empty());

  // An empty program writes an empty hand-over and disarms.
  watch("", instance.path());
  EXPECT_EQ(vopa::x_final_crash_function_call, nullptr);
  EXPECT_TRUE(decode_options(qor_test::read_file(instance.handover())).empty());
}

TEST_F(HandOver, WatchRefusesUnsafeFoldersAndLongCommandsWithoutChangingAnything) {
  watch("/opt/qortesna/qortesna", instance.path());
  // The state after one good call; each refusal below must leave both the file and the armed
  // program as they are now.
  const std::string before = qor_test::read_file(instance.handover());

  qor_test::temp_folder elsewhere;
  ::mkdir(instance.file("sub").c_str(), 0700);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), instance.file("outside").c_str()), 0);
  // Four ways to a bad folder: outside directly, outside through a link, outside by climbing with
  // "..", and one that does not exist.
  for (const std::string& folder : {elsewhere.path(), instance.file("outside"),
                                    instance.file("sub/../../"), instance.file("missing")}) {
    EXPECT_THROW(watch("/opt/qortesna/qortesna-2", folder), vopa::exception) << folder;
  }
  // Caught by hand because the message matters too; ADD_FAILURE reports the case where nothing is
  // thrown. The path is 5 + 1100 = 1105 characters long.
  try {
    watch("/opt/" + std::string(1100, 'q'), instance.path());
    ADD_FAILURE() << "a program path longer than its buffer was taken";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "buffer_overflow");
  }
  // The instance folder itself must be private: mode 0755 lets others enter it, and the call is
  // refused though its arguments are good.
  ASSERT_EQ(::chmod(instance.path().c_str(), 0755), 0);
  EXPECT_THROW(watch("/opt/qortesna/qortesna-2", instance.path()), vopa::exception);
  ::chmod(instance.path().c_str(), 0700);

  EXPECT_EQ(qor_test::read_file(instance.handover()), before);
  EXPECT_STREQ(vopa::relaunch_program(), "/opt/qortesna/qortesna");
}

TEST_F(HandOver, TakeReadsAndDeletesAGoodFile) {
  watch("/opt/qortesna/qortesna", instance.path());
  // The options are returned to the caller, which is why they can still be read after the file is
  // deleted.
  const vopa::error_report_handover handover =
      vopa::take_error_report_handover(instance.handover());
  EXPECT_EQ(handover.folder, instance.path());
  EXPECT_EQ(handover.options.at("info"), "Qor_Tesna_4_4_1_1234");
  EXPECT_FALSE(exists(instance.handover()));
}

// A hand-over file that someone else could have written, or that points
// elsewhere, is refused.
struct refusal {
  // Also becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and get the
  // instance folder as an argument.
  void (*prepare)(const crash_test::instance_folder& instance);
  // True where the file or its folder is refused for its kind or mode, false where the content is
  // refused, since the file is gone by then.
  bool left_in_place;
};

void write_handover(const crash_test::instance_folder& instance, const option_map& options,
                    mode_t mode = 0600) {
  // The chmod after writing sets the exact mode, whatever the umask would have taken away.
  vopa::put_file(instance.handover(), encode_options(options), mode);
  ::chmod(instance.handover().c_str(), mode);
}

// GoogleTest finds this by its name and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const refusal& c, std::ostream* out) { *out << c.name; }

class HandOverRefusals : public HandOver, public testing::WithParamInterface<refusal> {};

TEST_P(HandOverRefusals, AreRefused) {
  GetParam().prepare(instance);
  EXPECT_THROW(vopa::take_error_report_handover(instance.handover()), vopa::exception);
  EXPECT_EQ(exists(instance.handover()), GetParam().left_in_place);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverRefusals,
    testing::Values(
        refusal{"ReadableByOthers",
                [](const crash_test::instance_folder& i) {
                  // The content is good, so only the mode can be the reason for the refusal.
                  write_handover(i, {{"folder", i.path()}}, 0644);
                },
                true},
        refusal{"ALink",
                [](const crash_test::instance_folder& i) {
                  // The target is private and holds good options, so the link alone causes the
                  // refusal. The link itself must still be there afterwards.
                  vopa::put_file(i.file("real.dat"), encode_options({{"folder", i.path()}}), 0600);
                  ASSERT_EQ(::symlink(i.file("real.dat").c_str(), i.handover().c_str()), 0);
                },
                true},
        refusal{"InAFolderOthersCanEnter",
                [](const crash_test::instance_folder& i) {
                  // Written first and opened to others afterwards, so the file has the right mode
                  // and only the folder is wrong.
                  write_handover(i, {{"folder", i.path()}});
                  ::chmod(i.path().c_str(), 0755);
                },
                true},
        refusal{"FolderOutside",
                [](const crash_test::instance_folder& i) {
                  // A real folder, but not inside the instance folder.
                  write_handover(i, {{"folder", "/tmp"}});
                },
                false},
        refusal{"FolderWithDotDot",
                [](const crash_test::instance_folder& i) {
                  ::mkdir(i.file("sub").c_str(), 0700);
                  // This path leads back to the instance folder, which is accepted under its plain
                  // name; the spelling with ".." is what gets refused.
                  write_handover(i, {{"folder", i.file("sub/..")}});
                },
                false},
        refusal{"FolderThroughALink",
                [](const crash_test::instance_folder& i) {
                  ::mkdir(i.file("sub").c_str(), 0700);
                  ::symlink(i.file("sub").c_str(), i.file("via").c_str());
                  // The link's target lies inside the instance folder, so the refusal is for going
                  // through a link and not for leaving the folder.
                  write_handover(i, {{"folder", i.file("via")}});
                },
                false},
        refusal{"NoFolder",
                [](const crash_test::instance_folder& i) {
                  // Reads as a proper option map but lacks the folder entry, which is required.
                  write_handover(i, {{"info", "x"}});
                },
                false},
        refusal{"NotAHandOver",
                [](const crash_test::instance_folder& i) {
                  // The escape ends before the "g", which is no hex digit, so the file holds the
                  // byte 7 and the word "garbage".
                  vopa::put_file(i.handover(), std::string("\x07garbage"), 0600);
                },
                false}),
    [](const testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

TEST(ErrorReportTag, ReplacesDotsAndSeparators) {
  EXPECT_EQ(vopa::error_report_tag("Qor_Tesna_4.4.1_1234"), "Qor_Tesna_4_4_1_1234");
  // Each dot, slash and backslash becomes one underscore, so the length stays at 8 and no path
  // separator is left in the tag.
  EXPECT_EQ(vopa::error_report_tag("../a\\b/c"), "___a_b_c");
}

}  // namespace
