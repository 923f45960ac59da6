/*
 * Runs vopa::error_reporting_check, the entry a program calls with its own command line, against a
 * simulated crash and a scripted relay server. Each test first calls crash(), which lays out the
 * files of a crashed instance and lets error_reporting_watch write the hand-over file, then passes
 * that file's path on a command line. The outcome is read from the returned bool or thrown int,
 * from what the relay recorded, from the captured log and from which files remain. The dialog
 * reaches the checked code through a file-level pointer that the fixture sets and clears.
 */
#include "errorreport/error_reporting_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "errorreport/error_report_handover.h"
#include "errorreport/error_report_support.h"
#include "errorreport/fake_relay.h"
#include "errorreport/test_callback.h"
#include "settings/config_store.h"
#include "settings/memory_secret_store.h"
#include "settings/secure_values.h"
#include "settings/settings_support.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using crash_test::accept_reply;
using records = std::vector<std::pair<std::string, std::string>>;
using replies = std::vector<vopa::netbuf>;

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The check takes a plain function that makes the dialog, and such a function carries no state, so
// the current fixture leaves its dialog here. It is null outside a fixture's life, and make_dialog
// must not be called then.
crash_test::test_callback* dialog_of_the_run = nullptr;

vopa::error_reporting_cb* make_dialog() { return dialog_of_the_run->cb(); }

// Gives the int that the check threw, or 0 when it returned, whether with true or false. An
// exception of another type passes through and fails the test.
int thrown_by(const std::vector<std::string>& arguments) {
  try {
    vopa::error_reporting_check(&make_dialog, arguments);
    return 0;
  } catch (int code) {
    return code;
  }
}

// A crashed instance: its folder, like the per-instance folder it worked in,
// holds the crash files, a log, the marker of an ended instance and the
// hand-over file its watch call wrote.
class UploadRun : public testing::Test {
 protected:
  UploadRun() { dialog_of_the_run = &dialog; }
  ~UploadRun() override {
    // Runs before the members are destroyed, so the clean-up still finds the keychain, the relay
    // and the dialog in place.
    vopa::error_reporting_clean();
    dialog_of_the_run = nullptr;
  }

  void crash(const std::string& info = "Qor_Tesna_4.4.1_1234",
             const std::string& connect_options = "http_proxy_user=me&http_proxy_password=pw") {
    qor_test::write_file(instance.file("qortesna.7.crash"), "Thread 0 Crashed:\n  1 - 0x1\n");
    qor_test::write_file(instance.file("qortesna.7.minicrash"), "Thread 0 Crashed:\n");
    qor_test::write_file(instance.file("qortesna.log.txt"), "log line\n");
    qor_test::write_file(instance.file("remove.dir"), "");
    // The last argument lists file endings parted by '#'. The archive test below finds its records
    // in this order (txt, minicrash, crash), and remove.dir, whose ending is not listed, stays
    // out.
    vopa::error_reporting_watch("/opt/qortesna/qortesna", "", "relay.example.test", connect_options,
                                "", info, instance.path(), "dmp#out#txt#minicrash#crash");
  }

  std::vector<std::string> arguments() const {
    return {"/opt/qortesna/qortesna", "--upload-error-report", instance.handover()};
  }

  // Declared first and so destroyed last: the folder stays the current one until all other members
  // are gone.
  crash_test::instance_folder instance;
  settings_test::temp_config_dirs settings;
  settings_test::scoped_memory_keychain keychain;
  log_capture logs;
  crash_test::fake_relay relay;
  crash_test::test_callback dialog;
};

// The switch has to be the second argument and the path the third. The third case has both strings
// but no program name before them, so they sit one place too early. A command line that does not
// match gives false, not an exception, and leaves the hand-over file for a later run.
TEST_F(UploadRun, OnlyTheUploadArgumentWithAPathStartsARun) {
  crash();
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"qortesna"},
                                             {"qortesna", "--upload-error-report"},
                                             {"--upload-error-report", instance.handover()},
                                             {"qortesna", "-x", instance.handover()}})
    EXPECT_FALSE(vopa::error_reporting_check(&make_dialog, arguments));
  EXPECT_TRUE(exists(instance.handover()));
  EXPECT_TRUE(relay.seen().offers.empty());
}

TEST_F(UploadRun, SendsTheArchiveOfTheCrashedInstanceAndLeavesItsFiles) {
  crash();
  // The answer holds one id for each offered file; a non-zero id such as 5 asks for the file and
  // comes back with its upload.
  relay.on_offer = [](const crash_test::offer&) { return replies{accept_reply(1, {5})}; };

  EXPECT_TRUE(vopa::error_reporting_check(&make_dialog, arguments()));

  const crash_test::fake_relay::record seen = relay.seen();
  ASSERT_EQ(seen.offers.size(), 1u);
  ASSERT_EQ(seen.offers[0].files.size(), 1u);
  // The archive is named after the info string with its dots turned into underscores: 4.4.1
  // becomes 4_4_1.
  EXPECT_EQ(seen.offers[0].files[0].at("file"), "Qor_Tesna_4_4_1_1234.gzt");
  // The small information sent along with the offer is the minicrash content, compressed with
  // gzip.
  EXPECT_EQ(crash_test::gunzip_with_peer(seen.offers[0].small_information), "Thread 0 Crashed:\n");
  ASSERT_EQ(seen.uploads.size(), 1u);
  EXPECT_EQ(seen.uploads[0].id, 5u);
  EXPECT_EQ(crash_test::unpack_archive(seen.uploads[0].data),
            (records{{instance.file("qortesna.log.txt"), "log line\n"},
                     {instance.file("qortesna.7.minicrash"), "Thread 0 Crashed:\n"},
                     {instance.file("qortesna.7.crash"), "Thread 0 Crashed:\n  1 - 0x1\n"}}));
  // The proxy password came through the keychain, not through the file.
  EXPECT_EQ(seen.raw_parameters, "http_proxy_password=pw&http_proxy_user=me");
  // The run took the password out of the keychain, so no item is left behind.
  EXPECT_TRUE(keychain.store().items().empty());

  EXPECT_FALSE(exists(instance.handover()));
  EXPECT_FALSE(exists(instance.file("Qor_Tesna_4_4_1_1234.gzt")));  // confirmed, so deleted
  for (const char* kept :
       {"qortesna.7.crash", "qortesna.7.minicrash", "qortesna.log.txt", "remove.dir"})
    EXPECT_TRUE(exists(instance.file(kept))) << kept;
  EXPECT_EQ(dialog.states().back(), vopa::error_reporting_cb::Cleanup);
  EXPECT_EQ(logs.matching("error_reporting_check: running...").size(), 1u);
  EXPECT_TRUE(logs.matching("=pw").empty());
}

TEST_F(UploadRun, IsSwitchedOffByTheUserSetting) {
  crash();
  riro::set_config_string_ex(riro::CurrentUser, "report_errors", "false", riro::Persistent);
  // The refused run must leave the hand-over file alone, because the second run below starts from
  // the same one.
  EXPECT_EQ(thrown_by(arguments()), 1);
  EXPECT_EQ(logs.matching("error reporting disabled in configuration").size(), 1u);
  EXPECT_TRUE(exists(instance.handover()));

  // Any other value lets the run go on.
  riro::set_config_string_ex(riro::CurrentUser, "report_errors", "no", riro::Persistent);
  // Id 0 refuses the file. The check still returns true, since its result tells that a run took
  // place, not that something was sent.
  relay.on_offer = [](const crash_test::offer&) { return replies{accept_reply(1, {0})}; };
  EXPECT_TRUE(vopa::error_reporting_check(&make_dialog, arguments()));
}

TEST_F(UploadRun, WithoutATagThereIsNothingToSend) {
  // An empty info string leaves the report without a tag, and the check ends with 1 before it
  // offers anything.
  crash("");
  EXPECT_EQ(thrown_by(arguments()), 1);
  EXPECT_EQ(logs.matching("error_reporting_check: empty").size(), 1u);
  EXPECT_TRUE(relay.seen().offers.empty());
}

TEST_F(UploadRun, AHandOverFileOthersCouldHaveWrittenIsRefused) {
  crash();
  // Adds write permission for group and others. chmod is not subject to the umask, so the mode is
  // exactly 0666 whatever the environment.
  ASSERT_EQ(::chmod(instance.handover().c_str(), 0666), 0);
  EXPECT_EQ(thrown_by(arguments()), 1);
  // A refused file is neither used nor deleted.
  EXPECT_TRUE(exists(instance.handover()));
  EXPECT_TRUE(relay.seen().offers.empty());
}

}  // namespace
