// An error report from the crash to the relay: a child of the test program
// names its connection facts and crashes; the crash files are written, the
// upload run starts (the test program again, with the upload arguments),
// packs them and sends them through the installed transport handle to the
// relay stand-in in this process, whose "CRASHDUMPS" service stores them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash_child.h"
#include "crash/crash_handler.h"
#include "errorreport/error_report_handover.h"
#include "errorreport/error_report_support.h"
#include "errorreport/error_reporting_check.h"
#include "errorreport/test_callback.h"
#include "settings/config_paths.h"
#include "settings/memory_secret_store.h"
#include "support/child_process.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tools/relay/crashdump_store.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_standin.h"

namespace {

namespace fs = std::filesystem;

// What the children take from the test.
constexpr const char* relay_variable = "QOR_TEST_UPLOAD_RELAY";
constexpr const char* settings_variable = "QOR_TEST_UPLOAD_SETTINGS";
constexpr const char* filter_variable = "QOR_TEST_UPLOAD_FILTER";
// Written by the upload run when it has ended.
constexpr const char* done_file = "upload_run.done";
constexpr const char* report_tag = "Qor_Tesna_9.9.9_77";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Both children keep their settings in the test's folders.
void use_test_settings() {
  const std::string root = environment(settings_variable);
  riro::set_config_dirs(root + "/system/", root + "/user/");
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string word;
  for (char c : all) {
    if (c != '\0') {
      word += c;
      continue;
    }
    arguments.push_back(word);
    word.clear();
  }
  return arguments;
}

// The crashing program: its facts for the upload run, then a fault.
const crash_test::scenario crash_after_watch("upload_crash", [] {
  use_test_settings();
  vopa::enable_debug_dump();
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const std::string again = "VOPA_CRASH_SCENARIO=upload_run '" + program + "' '--gtest_filter=" +
                            environment(filter_variable) + "'";
  vopa::error_reporting_watch("/usr/bin/env", again, environment(relay_variable), "force=direct",
                              "", report_tag, fs::current_path().string(), "crash#minicrash");
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
});

crash_test::test_callback* consenting = nullptr;
vopa::error_reporting_cb* make_consenting() { return consenting->cb(); }

// The upload run the crash started, with the user saying yes to all.
const crash_test::scenario upload_run("upload_run", [] {
  use_test_settings();
  settings_test::scoped_memory_keychain keychain;
  crash_test::test_callback dialog;
  consenting = &dialog;
  std::string outcome = "no run";
  try {
    if (vopa::error_reporting_check(&make_consenting, own_arguments())) outcome = "ran";
  } catch (int code) {
    outcome = "refused " + std::to_string(code);
  }
  for (crash_test::state s : dialog.states()) outcome += " " + std::to_string(s);
  qor_test::publish_file(done_file, outcome + "\n");
});

struct answer_case {
  const char* name;
  bool decline;
  standin::crashdump_answer answer;
  bool stored;
};

std::ostream& operator<<(std::ostream& out, const answer_case& c) { return out << c.name; }

class ErrorUpload : public testing::TestWithParam<answer_case> {
 protected:
  // Runs the crashing child in the instance folder and waits until the
  // upload run it started has ended.
  void crash_and_upload(const standin::relay_standin& relay) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    ::setenv(relay_variable, ("127.0.0.1:" + std::to_string(relay.port())).c_str(), 1);
    ::setenv(settings_variable, settings.path().c_str(), 1);
    ::setenv(filter_variable, filter.c_str(), 1);
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> argv = {"/usr/bin/env", "VOPA_CRASH_SCENARIO=upload_crash",
                                           "ASAN_OPTIONS=" + crash_test::child_asan_options(),
                                           program, "--gtest_filter=" + filter};
    const int errors = ::open(instance.file("children.err").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The upload run is in the crashed child's process group, which the
    // child's end takes down: it must have ended first.
    qor_test::child_process child(argv, errors, errors, instance.path());
    ::close(errors);
    EXPECT_TRUE(child.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(child.describe_end(), "killed by signal 9");
    for (int i = 0; i < 6000 && !fs::exists(instance.file(done_file)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(instance.file(done_file)))
        << qor_test::read_file(instance.file("children.err"));
  }

  // The crash files the child left: path and content.
  std::vector<std::pair<std::string, std::string>> crash_files() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(instance.path())) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".crash" || extension == ".minicrash")
        files.emplace_back(entry.path().string(), qor_test::read_file(entry.path().string()));
    }
    return files;
  }

  crash_test::instance_folder instance;
  qor_test::temp_folder settings;
  qor_test::temp_folder dumps;
  standin::event_queue events;
};

TEST_P(ErrorUpload, TheRelayStoresTheCrashFilesAndOnlyThenTheArchiveGoes) {
  standin::crashdump_store store(dumps.path());
  if (GetParam().decline) store.decline("*");
  store.set_answer(GetParam().answer);
  standin::relay_standin_options options;
  options.credentials = qor_test::relay_test_credentials();
  options.events = events.listener();
  standin::mux_settings mux;
  store.add_to(mux.services);
  options.mux = mux;
  auto relay = std::make_unique<standin::relay_standin>(options);

  crash_and_upload(*relay);
  relay.reset();
  const std::string outcome = qor_test::read_file(instance.file(done_file));
  EXPECT_EQ(outcome.rfind("ran ", 0), 0u) << outcome;

  const std::string archive = instance.file(vopa::error_report_tag(report_tag) + ".gzt");
  std::vector<std::pair<std::string, std::string>> expected = crash_files();
  ASSERT_EQ(expected.size(), 2u);
  const std::vector<standin::crashdump_store::stored_file> stored =
      store.wait_for(1, std::chrono::milliseconds(0));
  if (!GetParam().stored) {
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(fs::exists(archive)) << "a file the relay did not take stays";
    return;
  }
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, fs::path(archive).filename().string());
  EXPECT_FALSE(fs::exists(archive)) << "confirmed, so deleted";
  std::vector<std::pair<std::string, std::string>> uploaded =
      crash_test::unpack_archive(qor_test::read_file(dumps.file(stored[0].file)));
  std::sort(expected.begin(), expected.end());
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, expected) << "the crash files, byte for byte";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ErrorUpload,
    testing::Values(answer_case{"received", false, standin::crashdump_answer::received, true},
                    answer_case{"error", false, standin::crashdump_answer::error, false},
                    answer_case{"declined", true, standin::crashdump_answer::received, false}),
    [](const testing::TestParamInfo<answer_case>& info) { return std::string(info.param.name); });

}  // namespace
