// The session's real plug-in manager downloads from the relay stand-in as
// a process, through the loading pass: the server's list names the probe's
// package, the session's downloader fetches it on "PLUGINS", and what comes
// back is handed to the pass. A transfer that ends with the wrong size is
// fetched again from 0 after its back-off, up to the cap, then the plug-in
// is "invalid" with the reason; an announced size beyond the cap is refused
// before the relay hears of a download. Neither spins: the back-off waits
// on the relative clock, which the test drives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host_hooks/host_hooks.h"
#include "host_runtime.h"
#include "plugin_host/host_counters.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugins.h"
#include "plugin_host/post_fn.h"
#include "plugin_host/state_ifc_impl.h"
#include "qor_tesna_plugin/plugin_test_folders.h"
#include "runtime/rec_mutex.h"
#include "runtime/runtime_hooks.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "session/standin_session_support.h"
#include "support/scheduler_pass.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "tls/log_capture.h"

namespace {

using namespace std::chrono_literals;
using qor_tesna::plugin_def;
using relay_event = relay_test::standin_process::event;

const char* const package_file = "probe_1_0_linux.plugin";

// A package whose transfer cannot succeed, and what the pass makes of it.
struct failing_row {
  const char* name;
  const char* command;  // the stand-in's, with FILE for the package's file name
  std::size_t downloads;  // what the relay sees: three tries, or none at all
  const char* error;      // the text at "plugins.probe.error"
};

void PrintTo(const failing_row& row, std::ostream* out) { *out << row.name; }

// The relative clock runs on with the steady clock, and a test may move it
// ahead at once: the session's channels keep their time while a back-off is
// skipped.
class skipping_clock {
 public:
  skipping_clock() {
    offset().store(vopa::relative_time() - steady_ms());
    vopa::rec_lock hold(vopa::task_lock());
    vopa::x_relative_time = &read;
  }
  ~skipping_clock() {
    vopa::rec_lock hold(vopa::task_lock());
    vopa::x_relative_time = nullptr;
  }
  skipping_clock(const skipping_clock&) = delete;
  skipping_clock& operator=(const skipping_clock&) = delete;

  // Moves the clock ms ahead and returns once the scheduler has made a pass
  // at the new time, so every task due by then has been dispatched.
  void skip(long long ms) {
    offset().fetch_add(ms);
    ASSERT_TRUE(qor_test::scheduler_pass_at(read(), std::chrono::seconds(20))) << "the scheduler made no pass";
  }

 private:
  static long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static std::atomic<long long>& offset() {
    static std::atomic<long long> value{0};
    return value;
  }
  static long long read() { return steady_ms() + offset().load(); }
};

class DownloadToThePass : public testing::Test {
 protected:
  void SetUp() override {
    // The init object the start-up would make, over the whole state tree:
    // the session's program interface publishes its plug-in states there.
    if (!plugin_abi::g_init_ifc)
      plugin_abi::g_init_ifc = qor_tesna::plugin_v4::make_plugin_init(
          &host_runtime(), qor_tesna::plugin_v4::make_state_ifc(""));
    qor_test::write_file(served.file(package_file), qor_test::read_file(QOR_PROBE_PACKAGE));
    relay = std::make_unique<qor_session_test::standin_relay>(relay_options());
  }
  virtual std::vector<std::string> relay_options() const { return {"--plugins", served.path()}; }
  void TearDown() override {
    if (controller) controller->end_session();
  }

  // A session whose manager is the real one, on the stand-in's relay; the
  // server's list is taken as the connection step takes it, then merged.
  void connect() {
    auto owned = std::make_unique<qor_tesna::plugins>();
    manager = owned.get();
    controller = qor_session_test::make_step_controller(relay->connect_params(), {}, std::move(owned));
    EXPECT_NO_THROW(controller->connect_relay(false));
    EXPECT_NO_THROW(controller->query_plugins(manager->catalogue()));
    EXPECT_NO_THROW(manager->query_server_plugins());
  }
  // The probe's definition status as the plug-in executor, which alone
  // changes it, sees it; -1 before the list names it.
  int probe_status() {
    const auto program = manager->program_ifc();
    const auto seen = std::make_shared<std::promise<int>>();
    std::future<int> status = seen->get_future();
    qor_tesna::plugin_v4::post_fn(program->plugins_executor(), [program, seen] {
      vopa::rec_lock hold(program->mutex);
      for (const auto& [key, def] : program->definitions)
        if (def->get_name() == "probe") return seen->set_value(def->status);
      seen->set_value(-1);
    });
    return status.wait_for(20s) == std::future_status::ready ? status.get() : -2;
  }
  bool probe_ends(int status) {
    return qor_test::wait_until([&] { return probe_status() == status; }, 20s);
  }
  std::string shown(const std::string& key) {
    std::string value;
    manager->program_ifc()->session_state.state_get("plugins.probe." + key, value);
    return value;
  }
  std::vector<relay_event> downloads() const {
    std::vector<relay_event> found;
    for (const relay_event& e : relay->process.events())
      if (e.name == "download") found.push_back(e);
    return found;
  }
  bool relay_saw_downloads(std::size_t n) {
    return qor_test::wait_until([&] { return downloads().size() >= n; }, 20s);
  }

  plugin_test::test_folders folders;  // empty: nothing shipped, nothing cached
  qor_test::temp_folder served;
  std::unique_ptr<qor_session_test::standin_relay> relay;
  qor_tesna::plugins* manager = nullptr;
  vopa::object<qor_session_test::step_controller> controller;
};

class FailingToThePass : public DownloadToThePass, public testing::WithParamInterface<failing_row> {
 protected:
  // Tries of the probe's transfer so far: downloads started, and starts
  // that failed.
  std::size_t tries() const {
    return log.matching("prepare_libs: starting plugin transfer probe_1_0").size() +
           log.matching("prepare_libs: retrying2 probe_1_0").size();
  }
  // The log's lines of the probe's package, for failure messages.
  std::string dump() const {
    std::string all;
    for (const std::string& line : log.matching("probe")) all += line + "\n";
    return all;
  }
  log_capture log;
};

TEST_P(FailingToThePass, RetriesFromZeroAfterItsBackOffThenTheCapMakesItInvalid) {
  const failing_row& row = GetParam();
  skipping_clock clock;
  std::string command = row.command;
  command.replace(command.find("FILE"), 4, package_file);
  ASSERT_TRUE(relay->process.command_read(command));
  connect();
  // Each failure waits out its back-off (1 s, then 2 s) before the next
  // try; the third makes the plug-in unusable for the session.
  std::size_t tried = 0;
  for (const long long wait : {1000LL, 2000LL}) {
    ++tried;
    ASSERT_TRUE(qor_test::wait_until(
        [&] { return tries() >= tried && probe_status() == plugin_def::avail_wanted; }, 20s))
        << dump();
    EXPECT_EQ(tries(), tried) << "tried again before its back-off\n" << dump();
    clock.skip(wait);
  }
  ASSERT_TRUE(probe_ends(plugin_def::avail_invalid)) << dump();
  EXPECT_EQ(tries(), 3u) << dump();
  // The state tree shows it just after the definition turned.
  EXPECT_TRUE(qor_test::wait_until([&] { return shown("error") == row.error; }, 20s)) << shown("error");
  EXPECT_EQ(shown("status"), "invalid");
  ASSERT_TRUE(relay_saw_downloads(row.downloads));
  for (const relay_event& e : downloads()) EXPECT_EQ(e.field("offset"), "0") << e.line;

  // At rest: a minute later nothing was fetched and no pass ran.
  const long long passes = qor_tesna::plugin_v4::g_plugin_prepare_count.load();
  clock.skip(60000);
  EXPECT_EQ(downloads().size(), row.downloads);
  EXPECT_EQ(qor_tesna::plugin_v4::g_plugin_prepare_count.load(), passes);
}

// A relay that lists the probe but serves no "PLUGINS" channel.
class WithoutThePluginsService : public DownloadToThePass {
 protected:
  std::vector<std::string> relay_options() const override {
    return {"--plugins", served.path(), "--no-plugins-service"};
  }
  std::size_t relay_saw(const std::string& name) const {
    std::size_t seen = 0;
    for (const relay_event& e : relay->process.events()) seen += e.name == name;
    return seen;
  }
};

// The relay refuses the downloader's channel, and a refused channel takes
// the whole relay connection down: the session never merges its plug-in
// list, so nothing is downloaded, no pass runs and nothing tries again while
// the clock runs on.
TEST_F(WithoutThePluginsService, TheConnectionEndsAndNothingSpins) {
  skipping_clock clock;
  auto owned = std::make_unique<qor_tesna::plugins>();
  manager = owned.get();
  controller = qor_session_test::make_step_controller(relay->connect_params(), {}, std::move(owned));
  const long long passes = qor_tesna::plugin_v4::g_plugin_prepare_count.load();
  EXPECT_ANY_THROW({
    controller->connect_relay(false);
    controller->query_plugins(manager->catalogue());
  });
  ASSERT_TRUE(qor_test::wait_until([&] { return relay_saw("closed") == 1; }, 20s));
  clock.skip(60000);
  EXPECT_EQ(relay_saw("accepted"), 1u);
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(probe_status(), -1);
  EXPECT_EQ(qor_tesna::plugin_v4::g_plugin_prepare_count.load(), passes);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, FailingToThePass,
    testing::Values(failing_row{"overrun", "plugins FILE overrun", 3, "Incorrect file size"},
                    failing_row{"short_complete", "plugins FILE short", 3, "Incorrect file size"},
                    failing_row{"oversize_size", "catalogue set FILE size 67108865", 0,
                                "download size \"67108865\" refused"}),
    [](const testing::TestParamInfo<failing_row>& info) { return info.param.name; });

}  // namespace
