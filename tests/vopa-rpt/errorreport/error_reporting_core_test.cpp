/*
 * Drives vopa::error_reporting_core through whole upload runs against a fake relay with a scripted
 * server and a scripted dialog. A run lists its files, connects, offers them, reads back one id
 * per file, asks the user, then uploads the accepted files and waits for their confirmation. Tests
 * set the script in relay and dialog before the engine starts, then compare the dialog's states,
 * the relay's record, the log and the files left on disk. Where a test has to step in during a
 * run, the engine works on a second thread that is joined before the final checks.
 */
#include "errorreport/error_reporting_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/runtime_hooks.h"
#include "errorreport/fake_relay.h"
#include "errorreport/test_callback.h"
#include "settings/memory_secret_store.h"
#include "settings/secure_values.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using crash_test::accept_reply;
using crash_test::fake_relay;
using crash_test::file_reply;
using crash_test::state;
using ids = std::vector<unsigned long long>;
using states = std::vector<state>;
using replies = std::vector<vopa::netbuf>;
using vopa::error_reporting_cb;

// Short names, so that expected state sequences read as plain lists. A run that uploads goes
// through Connecting, RequestingRemote, RequestingLocal, CheckingLocal, Running, Done and Cleanup;
// a failing one leaves this path with Failed, followed by Done and Cleanup.
constexpr state Connecting = error_reporting_cb::Connecting;
constexpr state RequestingRemote = error_reporting_cb::RequestingRemote;
constexpr state RequestingLocal = error_reporting_cb::RequestingLocal;
constexpr state CheckingLocal = error_reporting_cb::CheckingLocal;
constexpr state Running = error_reporting_cb::Running;
constexpr state Done = error_reporting_cb::Done;
constexpr state Failed = error_reporting_cb::Failed;
constexpr state Cleanup = error_reporting_cb::Cleanup;

// Uses access, which follows symbolic links: a link whose target is missing counts as absent. The
// test with a dangling link therefore calls lstat itself.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The server accepts the offer with these ids.
std::function<replies(const crash_test::offer&)> accepting(ids answer) {
  // Captures the ids by value, because the returned function is called long after the parameter is
  // gone. The 3600 is the age that the engine logs with the answer.
  return [answer](const crash_test::offer&) { return replies{accept_reply(3600, answer)}; };
}

// Polls every 5 ms for at most five seconds. The condition is tested before the deadline, so it is
// tried at least once. The steady clock is read directly, so a replaced engine clock does not
// shorten the wait.
template <class Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Holds what one engine run needs. The relay installs itself as the transport while the fixture
// lives, and a test may change relay, dialog and options up to the moment it calls run_engine.
class UploadEngine : public testing::Test {
 protected:
  std::string make_file(const std::string& name, const std::string& content) {
    const std::string path = m_folder.file(name);
    qor_test::write_file(path, content);
    return path;
  }

  // One whole run over files, with the engine destroyed at the end.
  void run_engine(const std::vector<std::string>& files) {
    // Each call builds a new engine from the current options, so a test can change them between
    // two runs. The engine is gone when this returns, so states read afterwards include whatever
    // it reports up to its end.
    vopa::error_reporting_core engine(options, dialog.cb());
    vopa::netbuf small = vopa::netbuf::from_string("mini");
    engine.list_files(files, small);
    // list_files takes the content out of the buffer and leaves it empty.
    EXPECT_TRUE(small.empty());
    engine.run();
  }

  qor_test::temp_folder m_folder;
  settings_test::scoped_memory_keychain keychain;
  log_capture logs;
  fake_relay relay;
  crash_test::test_callback dialog;
  // connect names the target. connect_options and reproduce are merged, with reproduce winning:
  // b=2 and b=3 give b=3. pid is part of the name of the keychain item that holds the proxy
  // password.
  std::map<std::string, std::string> options{{"connect", "relay.example.test:443"},
                                             {"connect_options", "a=1&b=2"},
                                             {"reproduce", "b=3"},
                                             {"pid", "4711"}};
};

TEST_F(UploadEngine, SetsUpTheTransportAndOffersTheFilesOnTheCrashDumpService) {
  const std::string archive = make_file("Qor_Tesna_4_4.gzt", std::string(1234, 'z'));
  // Refusing the file is enough here, since only the set-up and the offer are examined.
  relay.on_offer = accepting({0});
  run_engine({archive});

  const fake_relay::record seen = relay.seen();
  EXPECT_EQ(seen.target, "relay.example.test:443");
  EXPECT_EQ(seen.raw_parameters, "a=1&b=3");
  // The record starts with -1, so 1 shows that the engine really set the option.
  EXPECT_EQ(seen.no_read_options, 1);
  EXPECT_EQ(seen.connect_timeout, 20);
  EXPECT_EQ(seen.service, "CRASHDUMPS");
  EXPECT_EQ(seen.handles_made, 1);
  EXPECT_EQ(seen.handles_deleted, 1);
  // A lower bound, because the engine may disconnect more than once on its way out.
  EXPECT_GE(seen.disconnects, 1);
  ASSERT_EQ(seen.offers.size(), 1u);
  ASSERT_EQ(seen.offers[0].files.size(), 1u);
  // A copy that is not const, because operator[] of std::map cannot be used on the const record.
  auto file = seen.offers[0].files[0];
  // The offer carries the bare file name, without its folder.
  EXPECT_EQ(file["file"], "Qor_Tesna_4_4.gzt");
  EXPECT_EQ(file["size"], "1234");
  // The file was made moments ago; a bound instead of 0 leaves room for a slow machine.
  EXPECT_LE(std::stol(file["age"]), 5);
  EXPECT_EQ(seen.offers[0].small_information, "mini");
  EXPECT_EQ(logs.matching("error_reporting: log trying tcp").size(), 1u);
  EXPECT_EQ(logs.matching("total 1 to report of size 1234").size(), 1u);
}

// How a run ends, by the server's answers and the user's choice, for an
// offer of two files.
struct ending {
  const char* name;
  // One id for each file, in the order of the offer; 0 refuses that file.
  ids accepted;
  bool consent;
  const char* upload_reply;  // to every upload
  states expected;
  // How many uploads must reach the server, confirmed or not.
  std::size_t uploads;
  bool files_stay;
  // Text that has to match exactly one log entry of the run.
  const char* log_line;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const ending& c, std::ostream* out) { *out << c.name; }

class UploadEndings : public UploadEngine, public testing::WithParamInterface<ending> {};

TEST_P(UploadEndings, EndAsTheServerAndTheUserDecide) {
  const ending& c = GetParam();
  const std::vector<std::string> files{make_file("a.gzt", "first file"),
                                       make_file("b.gzt", "second file")};
  relay.on_offer = accepting(c.accepted);
  const std::string reply = c.upload_reply;
  relay.on_upload = [reply](const crash_test::upload& u) {
    return replies{file_reply(reply, u.id)};
  };
  dialog.consent = c.consent;

  run_engine(files);

  EXPECT_EQ(dialog.states(), c.expected);
  const fake_relay::record seen = relay.seen();
  // Asserted, not just expected, because the lines below index into the uploads.
  ASSERT_EQ(seen.uploads.size(), c.uploads);
  if (c.uploads > 0) {
    EXPECT_EQ(seen.uploads[0].id, c.accepted[0]);
    EXPECT_EQ(seen.uploads[0].data, "first file");
  }
  for (const std::string& file : files) EXPECT_EQ(exists(file), c.files_stay) << file;
  EXPECT_EQ(logs.matching(c.log_line).size(), 1u) << c.log_line;
}

// Only a confirmed upload removes files. Too few ids count as a failure, while refusal of all
// files or a user who declines ends in Done without Failed. In ServerReportsAnError the answer to
// file 9 stops the run, so the second file is not sent and the upload count is 1, not 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadEndings,
    testing::Values(ending{"BothConfirmed",
                           {9, 10},
                           true,
                           "crashdump_received",
                           {Connecting, RequestingRemote, RequestingLocal, CheckingLocal, Running,
                            Done, Cleanup},
                           2,
                           false,
                           "file 10 received"},
                    ending{"FewerIdsThanFiles",
                           {9},
                           true,
                           "crashdump_received",
                           {Connecting, RequestingRemote, Failed, Done, Cleanup},
                           0,
                           true,
                           "got accept_crashdumps age=3600 ret size 1"},
                    ending{"AllRefused",
                           {0, 0},
                           true,
                           "crashdump_received",
                           {Connecting, RequestingRemote, Done, Cleanup},
                           0,
                           true,
                           "server doesnt accept any info"},
                    ending{"UserDeclines",
                           {9, 10},
                           false,
                           "crashdump_received",
                           {Connecting, RequestingRemote, RequestingLocal, CheckingLocal, Done,
                            Cleanup},
                           0,
                           true,
                           "error_reporting: done"},
                    ending{"ServerReportsAnError",
                           {9, 10},
                           true,
                           "crashdump_error",
                           {Connecting, RequestingRemote, RequestingLocal, CheckingLocal, Running,
                            Failed, Done, Cleanup},
                           1,
                           true,
                           "file 9 error"}),
    [](const testing::TestParamInfo<ending>& info) { return std::string(info.param.name); });

// Ids belong to files by position: 9 is a.gzt, 0 refuses b.gzt and 10 is c.gzt, so the second
// upload carries "three". b.gzt goes too, although it was not sent; when all files of an offer are
// refused they stay, as the AllRefused case shows.
TEST_F(UploadEngine, ARefusedFileIsDeletedOnceAnotherOfTheOfferIsSent) {
  const std::vector<std::string> files{make_file("a.gzt", "one"), make_file("b.gzt", "two"),
                                       make_file("c.gzt", "three")};
  relay.on_offer = accepting({9, 0, 10});
  run_engine(files);

  const fake_relay::record seen = relay.seen();
  ASSERT_EQ(seen.uploads.size(), 2u);
  EXPECT_EQ(seen.uploads[1].id, 10u);
  EXPECT_EQ(seen.uploads[1].data, "three");
  for (const std::string& file : files) EXPECT_FALSE(exists(file)) << file;
  EXPECT_EQ(dialog.states().back(), Cleanup);
  EXPECT_TRUE(logs.matching("exception").empty());
}

TEST_F(UploadEngine, AnswersForOtherIdsAndRepeatedOffersAnswersChangeNothing) {
  const std::string file = make_file("a.gzt", "content");
  relay.on_offer = accepting({9});
  relay.on_upload = [](const crash_test::upload& u) {
    // The relay delivers these in order, so the three strays arrive before the real confirmation.
    // Taking the error for id 77 as its own would bring up Failed, and acting on the repeated
    // offer answer would send the file again or repeat states.
    return replies{file_reply("crashdump_error", 77), file_reply("crashdump_received", 78),
                   accept_reply(1, {9}), file_reply("crashdump_received", u.id)};
  };
  run_engine({file});

  EXPECT_EQ(relay.seen().uploads.size(), 1u);
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(dialog.states(), (states{Connecting, RequestingRemote, RequestingLocal, CheckingLocal,
                                     Running, Done, Cleanup}));
}

struct connect_failure {
  const char* name;
  // The dialog's answer to connecting; with false the run fails in Connecting even though the
  // transport would connect.
  bool dialog_connects;
  // What the fake transport returns from its connect call.
  bool transport_connects;
  // The dialog's answer once the transport is connected; false stops the run in RequestingRemote,
  // before the offer.
  bool dialog_goes_on;
  states expected;
};

void PrintTo(const connect_failure& c, std::ostream* out) { *out << c.name; }

class ConnectFailures : public UploadEngine, public testing::WithParamInterface<connect_failure> {};

TEST_P(ConnectFailures, EndWithoutAnOffer) {
  const connect_failure& c = GetParam();
  dialog.connect = c.dialog_connects;
  relay.connect_succeeds = c.transport_connects;
  dialog.remote = c.dialog_goes_on;
  const std::string file = make_file("a.gzt", "content");
  run_engine({file});

  EXPECT_EQ(dialog.states(), c.expected);
  EXPECT_TRUE(relay.seen().offers.empty());
  EXPECT_TRUE(exists(file));
  // The same message covers all three cases, also the one where the transport did connect and the
  // dialog stopped the run.
  EXPECT_EQ(logs.matching("could not connect to server!").size(), 1u);
  // The transport handle has to be released on the failing paths as well.
  EXPECT_EQ(relay.seen().handles_deleted, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailures,
    testing::Values(
        connect_failure{"DialogSaysNo", false, true, true, {Connecting, Failed, Done, Cleanup}},
        connect_failure{"TransportFails", true, false, true, {Connecting, Failed, Done, Cleanup}},
        connect_failure{"DialogStopsAfterConnect",
                        true,
                        true,
                        false,
                        {Connecting, RequestingRemote, Failed, Done, Cleanup}}),
    [](const testing::TestParamInfo<connect_failure>& info) {
      return std::string(info.param.name);
    });

TEST_F(UploadEngine, ABrokenConnectionBeforeTheUploadFails) {
  const std::string file = make_file("a.gzt", "content");
  relay.on_offer = accepting({9});
  // So many questions are needed before an answer comes that the run stays in RequestingLocal
  // until something else ends it.
  dialog.asks_before_answer = 1 << 30;  // the user never answers

  std::thread run([&] { run_engine({file}); });
  // The relay drops calls queued while no handle is live, so the break must wait until the engine
  // has got this far. This is EXPECT and not ASSERT because leaving the test before join would
  // destroy a running std::thread, which terminates the process.
  EXPECT_TRUE(eventually([&] {
    const states s = dialog.states();
    return !s.empty() && s.back() == RequestingLocal;
  }));
  relay.break_connection();
  run.join();

  EXPECT_EQ(dialog.states(),
            (states{Connecting, RequestingRemote, RequestingLocal, Failed, Done, Cleanup}));
  EXPECT_TRUE(exists(file));
}

TEST_F(UploadEngine, AMalformedServerMessageFails) {
  const std::string file = make_file("a.gzt", "content");
  relay.on_offer = [](const crash_test::offer&) {
    // The hex escape ends before the g, which is no hex digit, so the message is one byte of value
    // 5 followed by seven letters.
    return replies{vopa::netbuf::from_string("\x05garbage")};
  };
  run_engine({file});
  EXPECT_EQ(dialog.states(), (states{Connecting, RequestingRemote, Failed, Done, Cleanup}));
  EXPECT_TRUE(exists(file));
}

TEST_F(UploadEngine, AFailedUploadSendFails) {
  const std::string file = make_file("a.gzt", "content");
  relay.on_offer = accepting({9});
  // The fake checks this flag for uploads only. The offer still goes through, and the run gets as
  // far as Running before the send returns failure.
  relay.upload_send_succeeds = false;
  run_engine({file});
  EXPECT_EQ(dialog.states(), (states{Connecting, RequestingRemote, RequestingLocal, CheckingLocal,
                                     Running, Failed, Done, Cleanup}));
  EXPECT_TRUE(exists(file));
}

// The relative clock running a hundred times faster than the real one while
// it lives, so that the 20-second silence limit passes in a fifth of a second.
class fast_clock {
 public:
  // The hook is a plain function pointer, which is why now() is static. Setting it back to null
  // removes the replacement.
  fast_clock() { vopa::x_relative_time = &now; }
  ~fast_clock() { vopa::x_relative_time = nullptr; }

 private:
  static long long now() {
    using namespace std::chrono;
    // Real milliseconds times 100: 200 ms of waiting read as 20000 ms.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() * 100;
  }
};

TEST_F(UploadEngine, SilenceFromTheServerFailsAfterPings) {
  const std::string file = make_file("a.gzt", "content");
  relay.on_offer = accepting({9});
  // Keeps the run waiting for the user, so that the server's silence is what ends it.
  dialog.asks_before_answer = 1 << 30;
  {
    // Made before the engine and destroyed after it, so the engine does not see the time jump from
    // one clock to the other.
    fast_clock clock;
    run_engine({file});
  }
  EXPECT_EQ(dialog.states(),
            (states{Connecting, RequestingRemote, RequestingLocal, Failed, Done, Cleanup}));
  // The fake counts pings but sends no pong. How many fit into the limit depends on scheduling, so
  // one is enough.
  EXPECT_GE(relay.seen().pings, 1);
  EXPECT_FALSE(logs.matching("ping sent").empty());
  EXPECT_EQ(logs.matching("error_reporting: exception").size(), 1u);
  EXPECT_TRUE(exists(file));
}

// Progress while the last file is on its way: the bytes confirmed of the
// bytes offered, in thousandths and at least 10.
struct progress_case {
  const char* name;
  std::vector<std::string> listed;  // contents when listed
  std::vector<std::string> sent;    // contents when sent
  int expected;
};

void PrintTo(const progress_case& c, std::ostream* out) { *out << c.name; }

// Reads the progress while the last upload is still unconfirmed. The engine waits at that point,
// which gives the test a steady value to compare.
class UploadProgress : public UploadEngine, public testing::WithParamInterface<progress_case> {};

TEST_P(UploadProgress, CountsConfirmedBytes) {
  const progress_case& c = GetParam();
  std::vector<std::string> files;
  ids accepted;
  for (std::size_t i = 0; i < c.listed.size(); ++i) {
    files.push_back(make_file("f" + std::to_string(i) + ".gzt", c.listed[i]));
    // Ids start at 100, so none is the refusing 0 and the index can be read from the id.
    accepted.push_back(100 + i);
  }
  // Called while the offer is being sent, which is after the sizes were taken and before the
  // engine gets its answer. Rewriting the files here lets the content sent differ from the size
  // listed. The references to locals hold because the run is joined before the test returns.
  relay.on_offer = [&, accepted](const crash_test::offer&) {
    for (std::size_t i = 0; i < files.size(); ++i) qor_test::write_file(files[i], c.sent[i]);
    return replies{accept_reply(0, accepted)};
  };
  // Needs at least one listed file; with none the unsigned subtraction would wrap.
  const std::size_t last = files.size() - 1;
  relay.on_upload = [last](const crash_test::upload& u) {
    // The last file is never confirmed here: the test confirms it.
    return u.id == 100 + last ? replies{} : replies{file_reply("crashdump_received", u.id)};
  };

  std::thread run([&] { run_engine(files); });
  // Expected and not asserted, so that a timeout still reaches the join below.
  EXPECT_TRUE(relay.wait_for_uploads(files.size()));
  EXPECT_TRUE(eventually([&] {
    const std::vector<int> told = dialog.progress();
    return !told.empty() && told.back() == c.expected;
  })) << "last progress "
      << (dialog.progress().empty() ? -1 : dialog.progress().back());
  // The missing confirmation; with it the run can finish and the join returns.
  relay.server_sends(file_reply("crashdump_received", 100 + last));
  run.join();

  for (int told : dialog.progress()) EXPECT_TRUE(told >= 10 && told <= 1000) << told;
  EXPECT_EQ(dialog.states().back(), Cleanup);
  EXPECT_TRUE(logs.matching("exception").empty());
}

// In NothingOffered the listed size is 0 and the file grows only afterwards, so there is no total
// to measure against and the value stays at its lower bound of 10. In AQuarterConfirmed the first
// file's 100 bytes are confirmed out of 100 + 300, and 100 * 1000 / 400 is 250.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadProgress,
    testing::Values(progress_case{"NothingOffered", {""}, {"grew later"}, 10},
                    progress_case{"AQuarterConfirmed",
                                  {std::string(100, 'a'), std::string(300, 'b')},
                                  {std::string(100, 'a'), std::string(300, 'b')},
                                  250}),
    [](const testing::TestParamInfo<progress_case>& info) { return std::string(info.param.name); });

TEST_F(UploadEngine, OffersAtMostElevenFilesAndDropsThoseWithoutASize) {
  const std::string dangling = m_folder.file("0_gone.gzt");
  // The link points to nothing, so it has no size to report. It stands first in the list to show
  // that a dropped file does not use up one of the eleven places.
  ASSERT_EQ(::symlink(m_folder.file("missing").c_str(), dangling.c_str()), 0);
  std::vector<std::string> files{dangling};
  // Twelve one-byte files, 101 to 112. The offer ends with 111, so 112 is the one left out.
  for (int i = 1; i <= 12; ++i) files.push_back(make_file(std::to_string(100 + i) + ".gzt", "x"));
  // With parentheses this is eleven zeros, one refusal per offered file; braces would make a list
  // of the two ids 11 and 0.
  relay.on_offer = accepting(ids(11, 0));
  run_engine(files);

  const fake_relay::record seen = relay.seen();
  ASSERT_EQ(seen.offers.size(), 1u);
  ASSERT_EQ(seen.offers[0].files.size(), 11u);
  EXPECT_EQ(seen.offers[0].files[0].at("file"), "101.gzt");
  EXPECT_EQ(seen.offers[0].files[10].at("file"), "111.gzt");
  struct stat st;
  // lstat looks at the link itself, so this shows that the engine removed the link, not merely
  // that its target is missing.
  EXPECT_NE(::lstat(dangling.c_str(), &st), 0);
  EXPECT_EQ(logs.matching("total 11 to report of size 11").size(), 1u);
  EXPECT_EQ(logs.matching("server doesnt accept any info").size(), 1u);
}

TEST_F(UploadEngine, SizesBeyond32BitsAreOfferedAndCountedWhole) {
  const std::string large = make_file("large.dmp", "");
  // 3LL << 30 is 3221225472, above 2147483647, the largest signed 32-bit value. The LL suffix
  // keeps the shift itself from overflowing an int.
  ASSERT_EQ(::truncate(large.c_str(), 3LL << 30), 0);  // sparse: no disk used
  const std::string small = make_file("small.crash", std::string(100, 's'));
  // Both files are refused, so the three gigabytes are offered by size but not uploaded.
  relay.on_offer = accepting({0, 0});
  run_engine({large, small});

  const fake_relay::record seen = relay.seen();
  ASSERT_EQ(seen.offers.size(), 1u);
  EXPECT_EQ(seen.offers[0].files[0].at("size"), "3221225472");
  // The sum of both sizes: 3221225472 + 100.
  EXPECT_EQ(logs.matching("total 2 to report of size 3221225572").size(), 1u);
}

// The proxy password comes from the keychain item of the crashed process,
// and only when a proxy user is set.
TEST_F(UploadEngine, TakesTheProxyPasswordFromTheKeychainWhenAProxyUserIsSet) {
  // The number in the middle is the pid from the fixture's options.
  const std::string key = "error_report/4711/http_proxy_password";
  riro::set_secure_value(riro::CurrentUser, key, "s3cret pw");
  const std::string file = make_file("a.gzt", "content");
  relay.on_offer = accepting({0});
  options.erase("reproduce");

  // No proxy user in this first run, so the password is neither added nor taken out of the
  // keychain.
  options["connect_options"] = "http_proxy=proxy.test%3a3128";
  run_engine({file});
  EXPECT_EQ(relay.seen().raw_parameters, "http_proxy=proxy.test%3a3128");
  EXPECT_EQ(riro::get_secure_value(riro::CurrentUser, key), "s3cret pw");

  // The second run can offer the same file again because a refused file stays on disk. The
  // parameters come out sorted by key, with the password's space written as a plus sign, and the
  // keychain item reads as empty afterwards.
  options["connect_options"] = "http_proxy=proxy.test%3a3128&http_proxy_user=me";
  run_engine({file});
  EXPECT_EQ(relay.seen().raw_parameters,
            "http_proxy=proxy.test%3a3128&http_proxy_password=s3cret+pw&http_proxy_user=me");
  EXPECT_EQ(riro::get_secure_value(riro::CurrentUser, key), "");
  EXPECT_TRUE(logs.matching("s3cret").empty());
}

TEST_F(UploadEngine, NeedsACallbackObject) {
  // The constructor itself rejects a null callback, before any file is listed.
  EXPECT_THROW({ vopa::error_reporting_core engine(options, nullptr); }, vopa::exception);
}

TEST_F(UploadEngine, AnEmptyListEndsAtOnce) {
  {
    vopa::error_reporting_core engine(options, dialog.cb());
    vopa::netbuf none;
    engine.list_files({}, none);
    engine.run();
  }
  // With nothing to send the run skips even Connecting and Done, and no transport handle is made.
  EXPECT_EQ(dialog.states(), (states{Cleanup}));
  EXPECT_EQ(logs.matching("error_reporting: no files").size(), 1u);
  EXPECT_EQ(relay.seen().handles_made, 0);
}

// Does without the fixture, whose fake relay would install a transport.
TEST(UploadEngineAlone, FailsWithoutAnInstalledTransport) {
  qor_test::temp_folder folder;
  const std::string file = folder.file("a.gzt");
  qor_test::write_file(file, "content");
  crash_test::test_callback dialog;
  log_capture logs;
  // The start-up installed the transport handle's table; not for this case.
  const vopa::autotransport_api* installed = vopa::installed_autotransport_api();
  vopa::install_autotransport_api(nullptr);
  {
    vopa::error_reporting_core engine({{"connect", "relay.example.test"}}, dialog.cb());
    vopa::netbuf none;
    engine.list_files({file}, none);
    engine.run();
  }
  // Put back for the tests that follow in the same process.
  vopa::install_autotransport_api(installed);
  // The run fails before Connecting. The exception is logged inside run() and does not reach the
  // caller, and the dialog still gets Done and Cleanup.
  EXPECT_EQ(dialog.states(), (states{Failed, Done, Cleanup}));
  EXPECT_EQ(logs.matching("error_reporting: exception").size(), 1u);
  EXPECT_TRUE(exists(file));
}

}  // namespace
