// The loading pass's availability states with definitions from a list and a
// downloader that records its starts: who is prepared when, how failed
// downloads wait and end, and that the pass comes to rest.
#include "plugin_host/plugin_load_pass.h"

#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "plugin_host/plugin_transfer_failure.h"
#include "runtime/scheduler_probes.h"
#include "tls/log_capture.h"

namespace {

using namespace pass_test;

using avail = plugin_def::Plg_Avail;

class LoadPass : public PassFixture {};

TEST_F(LoadPass, TableOfWhoIsPrepared) {
  const struct row {
    const char* what;
    std::vector<plugin_def::values_map> entries;
    std::map<std::string, bool> app_run;
    std::vector<avail> statuses;
    // "plugins.<name>.status" of the first entry's name.
    std::string shown;
    std::vector<std::string> started;
  } rows[] = {
      {"nobody asked", {entry("alpha", "1")}, {}, {plugin_def::avail_none}, "", {}},
      {"asked for and then not", {entry("alpha", "1")}, {{"alpha", false}}, {plugin_def::avail_none}, "", {}},
      {"another plug-in asked for", {entry("alpha", "1")}, {{"beta", true}}, {plugin_def::avail_none}, "", {}},
      {"asked for", {entry("alpha", "1")}, {{"alpha", true}}, {plugin_def::avail_transferring}, "downloading",
       {"alpha_1"}},
      {"auto start", {entry("alpha", "1", auto_start)}, {}, {plugin_def::avail_transferring}, "downloading",
       {"alpha_1"}},
      {"auto download only", {entry("alpha", "1", {{"auto_dl", "true"}})}, {},
       {plugin_def::avail_transferring}, "downloading", {"alpha_1"}},
      {"two versions of a name", {entry("alpha", "1", auto_start), entry("alpha", "2", auto_start)}, {},
       {plugin_def::avail_transferring, plugin_def::avail_wanted}, "downloading", {"alpha_1"}},
      {"two plug-ins: one at a time", {entry("alpha", "1", auto_start), entry("beta", "1", auto_start)}, {},
       {plugin_def::avail_transferring, plugin_def::avail_wanted}, "downloading", {"alpha_1"}},
      {"the one not asked for is skipped", {entry("alpha", "1"), entry("beta", "1", auto_start)}, {},
       {plugin_def::avail_none, plugin_def::avail_transferring}, "", {"beta_1"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    downloader.started.clear();
    auto program = make_program();
    program->app_run = r.app_run;
    std::vector<def_ref> defs;
    for (const auto& e : r.entries) defs.push_back(add(program, e));

    // Every pass that changed something is followed by one that changes
    // nothing; a few passes bring any of these tables to rest.
    EXPECT_LE(pass(program), 4);
    for (std::size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i]->status, r.statuses[i]) << i;
    EXPECT_EQ(shown(program, r.entries[0].at("name"), "status"), r.shown);
    EXPECT_EQ(downloader.started, r.started);
    EXPECT_EQ(pass(program), 1) << "at rest";
    EXPECT_EQ(downloader.started, r.started);
  }
}

// A download that does not start or breaks off waits 1 s, then 2 s; the
// third failure of the connection ends the plug-in with the last text, and
// the pass does not spin meanwhile.
TEST_F(LoadPass, FailedTransfersBackOffAndEndInvalid) {
  const struct row {
    const char* what;
    bool start_throws;
    std::string text;
  } rows[] = {
      {"the download does not start", true, "no download service"},
      {"the download breaks off", false, "Incorrect file size"},
  };
  long long base = 10'000'000;  // far beyond the real relative clock
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    sched_test::driven_clock clock(base);
    log_capture log;
    downloader.started.clear();
    downloader.failing = r.start_throws;
    auto program = make_program();
    const def_ref def = add(program, entry("alpha", "1", auto_start));
    int passes = 0;
    // Whatever brings the download back as failed, then the passes it starts.
    const auto settle = [&] {
      passes += run();
      if (!r.start_throws && def->status == plugin_def::avail_transferring) {
        qor_tesna::plugin_v4::plugin_transfer_failed(program, def, r.text);
        passes += run();
      }
    };

    passes += pass(program);
    settle();
    EXPECT_EQ(downloader.started.size(), 1u);
    EXPECT_EQ(def->status, plugin_def::avail_wanted);
    EXPECT_EQ(shown(program, "alpha", "status"), "downloading");

    const struct step {
      long long at;
      std::size_t started;
    } steps[] = {{999, 1}, {1000, 2}, {2999, 2}, {3000, 3}, {20'000, 3}};
    for (const step& s : steps) {
      clock.set(base + s.at);
      settle();
      EXPECT_EQ(downloader.started.size(), s.started) << "at " << s.at;
    }
    EXPECT_EQ(def->status, plugin_def::avail_invalid);
    EXPECT_EQ(shown(program, "alpha", "status"), "invalid");
    EXPECT_EQ(shown(program, "alpha", "error"), r.text);
    EXPECT_LE(passes, 16);
    EXPECT_EQ(log.matching("prepare_libs: retrying2 alpha_1").size(), r.start_throws ? 3u : 0u);
    EXPECT_EQ(log.matching("prepare_libs: starting plugin transfer alpha_1").size(), r.start_throws ? 0u : 3u);
    base += 100'000;
  }
}

// The next connection lets a waiting plug-in try at once and counts its
// failures from 0; its old back-off no longer fires.
TEST_F(LoadPass, ConnectedRearmsAWaitingDownload) {
  const long long base = 10'000'000;
  sched_test::driven_clock clock(base);
  downloader.failing = true;
  auto program = make_program();
  const def_ref def = add(program, entry("alpha", "1", auto_start));
  pass(program);
  ASSERT_EQ(downloader.started.size(), 1u);

  qor_tesna::plugin_v4::plugin_transfers_connected(program);
  run();
  EXPECT_EQ(downloader.started.size(), 2u);
  clock.set(base + 1000);
  run();
  // Three failures in all, two of them in this connection.
  EXPECT_EQ(downloader.started.size(), 3u);
  EXPECT_EQ(def->status, plugin_def::avail_wanted);

  downloader.failing = false;
  qor_tesna::plugin_v4::plugin_transfers_connected(program);
  run();
  EXPECT_EQ(downloader.started.size(), 4u);
  EXPECT_EQ(def->status, plugin_def::avail_transferring);
  clock.set(base + 10'000);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(downloader.started.size(), 4u);
}

// A failure of the first preparation step that is no refusal gives the
// plug-in up with its text; it is not left "downloading".
TEST_F(LoadPass, APreparationThatThrowsEndsInvalidWithItsText) {
  auto program = make_program();
  program->prepare_failure = "No space left on device";
  const def_ref def = add(program, entry("alpha", "1", auto_start));
  EXPECT_LE(pass(program), 4);
  EXPECT_EQ(def->status, plugin_def::avail_invalid);
  EXPECT_FALSE(def->preparing);
  EXPECT_EQ(shown(program, "alpha", "status"), "invalid");
  EXPECT_EQ(shown(program, "alpha", "error"), "No space left on device");
  EXPECT_TRUE(downloader.started.empty());
  EXPECT_EQ(pass(program), 1) << "at rest";
}

// A cleared program interface takes no further pass and drops the result of
// a preparation already on its way; a live one is counted.
TEST_F(LoadPass, AClearedProgramInterfaceIsLeftAlone) {
  const int before = qor_tesna::plugin_v4::g_session_program_ifc_count.load();
  auto program = make_program();
  EXPECT_EQ(qor_tesna::plugin_v4::g_session_program_ifc_count.load(), before + 1);
  const def_ref def = add(program, entry("alpha", "1", auto_start));
  // Wanted, then preparing, then its preparation is posted.
  for (int i = 0; i < 3; ++i) qor_tesna::plugin_v4::plugin_lib_load(program);
  ASSERT_TRUE(def->preparing);
  program->cleared = true;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(def->status, plugin_def::avail_preparing);
  EXPECT_TRUE(def->preparing);
  EXPECT_TRUE(downloader.started.empty());
}

}  // namespace
