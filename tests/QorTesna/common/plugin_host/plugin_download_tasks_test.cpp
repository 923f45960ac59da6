// The merge of the server's plug-in list into a session's program interface
// and the hand-back of ended downloads, on the test's executors.
#include "plugin_host/plugin_download_tasks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "pass_fixture.h"
#include "qor_tesna_plugin/plugin_package.h"
#include "support/test_files.h"

namespace {

using namespace pass_test;
using qor_tesna::plugin_v4::plugin_list;
using qor_tesna::plugin_v4::plugins_prepare_download_task;
using qor_tesna::plugin_v4::query_server_plugins_task;

// Sets the process-wide flags for one case and puts them back.
class MergeFixture : public PassFixture {
 protected:
  MergeFixture() : m_installed_only(plugin_def::g_use_installed_plugins_only), m_handlers(plugin_abi::g_not_running_handlers) {
    plugin_abi::g_not_running_handlers = talk;
  }
  ~MergeFixture() override {
    plugin_def::g_use_installed_plugins_only = m_installed_only;
    plugin_abi::g_not_running_handlers = m_handlers;
  }

  // An installed plug-in of the full name in the resource folder.
  void install(const std::string& full_name) {
    const std::string folder = folders.resource() + "/" + full_name;
    ::mkdir(folder.c_str(), 0700);
    qor_test::write_file(folder + "/libplug.so", "not loaded here");
  }
  // A registered session plug-in type of the name.
  static void register_type(const std::string& name) {
    plugin_abi::g_init_ifc->register_plugin(name.c_str(), [](plugin_abi::session_program_ifc*) {
      return static_cast<plugin_abi::session_plugin_ifc*>(nullptr);
    }, nullptr);
  }
  static std::vector<std::string> all_of(const program_ref& p, const std::string& name) {
    qorjson::element e;
    std::vector<std::string> out;
    p->session_state.state_get("plugins." + name + ".all", e);
    if (const auto* items = e.c_array())
      for (const qorjson::element& item : *items)
        if (const std::string* text = item.c_string()) out.push_back(*text);
    return out;
  }

  static constexpr const char* talk_names[] = {"talk", nullptr};
  const char* const* talk = talk_names;

 private:
  bool m_installed_only;
  const char* const* m_handlers;
};

// Availability of an entry from what the host already has; entries here do
// not start by themselves, so the pass leaves what the merge decided.
TEST_F(MergeFixture, AvailabilityOfEachEntry) {
  struct row {
    const char* what;
    bool registered, installed, installed_only;
    plugin_def::Plg_Avail expected;
    const char* shown;
  };
  const std::vector<row> rows{
      {"registered type", true, false, false, plugin_def::avail_loaded, "loaded"},
      {"registered and installed", true, true, true, plugin_def::avail_loaded, "loaded"},
      {"installed", false, true, false, plugin_def::avail_extracted, "extracted"},
      {"installed, installed only", false, true, true, plugin_def::avail_extracted, "extracted"},
      {"nothing, installed only", false, false, true, plugin_def::avail_invalid, "invalid"},
      {"nothing", false, false, false, plugin_def::avail_none, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = plugin_test::unique_name("merge");
    if (r.registered) register_type(name);
    if (r.installed) install(name + "_1");
    plugin_def::g_use_installed_plugins_only = r.installed_only;
    auto program = make_program();
    query_server_plugins_task(program, {entry(name, "1", {{"auto_start", "false"}, {"lib", "libplug.so"}})});
    run();
    ASSERT_EQ(program->definitions.size(), 1u);
    EXPECT_EQ(program->definitions.at(0)->status, r.expected);
    EXPECT_EQ(shown(program, name, "status"), r.shown);
    EXPECT_EQ(all_of(program, name), std::vector<std::string>{name + "_1"});
    EXPECT_TRUE(downloader.started.empty());
  }
}

// "auto_start" is added unless the entry has one or names a plug-in the
// sessions wait for; what the entry has stays.
TEST_F(MergeFixture, AutoStartRule) {
  plugin_def::g_use_installed_plugins_only = true;  // nothing downloads
  struct row {
    plugin_def::values_map entry;
    const char* auto_start;  // nullptr: no key
    bool auto_dl;
  };
  const std::vector<row> rows{
      {entry("plain", "1"), "true", true},
      {entry("talk", "1"), nullptr, false},
      {entry("kept", "1", {{"auto_start", "false"}}), "false", false},
      {entry("odd", "1", {{"auto_start", "yes"}}), "yes", false},
      {entry("empty", "1", {{"auto_start", ""}}), "", false},
  };
  plugin_list list;
  for (const row& r : rows) list.push_back(r.entry);
  auto program = make_program();
  query_server_plugins_task(program, list);
  run();
  ASSERT_EQ(program->definitions.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const plugin_def& def = *program->definitions.at(static_cast<std::int32_t>(i));
    SCOPED_TRACE(def.get_name());
    const auto it = def.values.find("auto_start");
    if (rows[i].auto_start) {
      ASSERT_NE(it, def.values.end());
      EXPECT_EQ(it->second, rows[i].auto_start);
    } else {
      EXPECT_EQ(it, def.values.end());
    }
    EXPECT_EQ(def.auto_dl(), rows[i].auto_dl);
  }
}

// Two versions of one name: both become definitions in list order; only the
// first publishes status, "all" and its app_run entry. The list is merged
// once per program interface.
TEST_F(MergeFixture, DuplicateNamesAndOneMerge) {
  const std::string name = plugin_test::unique_name("dup");
  install(name + "_2");
  const plugin_list list{entry(name, "1", {{"auto_start", "false"}, {"lib", "libplug.so"}}),
                         entry(name, "2", {{"auto_start", "false"}, {"lib", "libplug.so"}})};
  auto program = make_program();
  query_server_plugins_task(program, list);
  run();
  ASSERT_EQ(program->definitions.size(), 2u);
  EXPECT_EQ(program->definitions.at(0)->full_name(), name + "_1");
  EXPECT_EQ(program->definitions.at(1)->full_name(), name + "_2");
  EXPECT_EQ(program->definitions.at(1)->status, plugin_def::avail_extracted);
  EXPECT_EQ(shown(program, name, "status"), "") << "the second, extracted one published nothing";
  EXPECT_EQ(all_of(program, name), std::vector<std::string>{name + "_1"});
  EXPECT_EQ(program->app_run.count(name), 1u);

  query_server_plugins_task(program, list);
  run();
  EXPECT_EQ(program->definitions.size(), 2u);
  EXPECT_EQ(all_of(program, name).size(), 1u);
}

// The app_run entry says whether the session was started for one of the
// plug-in's channels; channels map to the plug-in, a later entry winning.
TEST_F(MergeFixture, AppRunAndChannelNames) {
  plugin_def::g_use_installed_plugins_only = true;
  auto program = make_program();
  program->session_state.state_set("app_run.beta", std::string("true"), false);
  program->session_state.state_set("app_run.gamma", std::string("1"), false);
  query_server_plugins_task(program, {entry("first", "1", {{"channels", "alpha,beta"}}),
                                      entry("second", "1", {{"channels", "gamma"}}),
                                      entry("third", "1", {{"channels", "alpha"}})});
  run();
  EXPECT_EQ(program->app_run, (std::map<std::string, bool>{{"first", true}, {"second", false}, {"third", false}}));
  EXPECT_EQ(program->channel_names, (std::map<std::string, std::string>{
                                        {"alpha", "third"}, {"beta", "first"}, {"gamma", "second"}}));
}

// An entry whose name parts could lead out of the plug-in folders is
// skipped; the others keep consecutive keys.
TEST_F(MergeFixture, UnsafeEntriesAreSkipped) {
  plugin_def::g_use_installed_plugins_only = true;
  plugin_def::values_map bad_platform = entry("p", "1");
  bad_platform["platform"] = "a/b";
  const plugin_list list{
      entry("../up", "1"), entry("good", "1"), entry("v", "1/2"), bad_platform,
      entry("l", "1", {{"lib", "../../evil.so"}}), entry("", "1"), entry("last", "2"),
  };
  auto program = make_program();
  query_server_plugins_task(program, list);
  run();
  ASSERT_EQ(program->definitions.size(), 2u);
  EXPECT_EQ(program->definitions.at(0)->get_name(), "good");
  EXPECT_EQ(program->definitions.at(1)->get_name(), "last");
  EXPECT_EQ(program->app_run.count("../up"), 0u);
}

// An entry that is wanted and found nowhere is downloaded by the pass the
// merge runs.
TEST_F(MergeFixture, WantedEntryIsDownloaded) {
  plugin_def::g_use_installed_plugins_only = false;
  const std::string name = plugin_test::unique_name("fetch");
  auto program = make_program();
  query_server_plugins_task(program, {entry(name, "1", {{"size", "10"}, {"download_ticket", "t"}})});
  run();
  EXPECT_EQ(downloader.started, std::vector<std::string>{name + "_1"});
  EXPECT_EQ(program->definitions.at(0)->status, plugin_def::avail_transferring);
}

// The hand-back of each way a download ends.
TEST_F(MergeFixture, HandBackOfEndedDownloads) {
  struct row {
    const char* what;
    std::int32_t result;
    const char* text;
    plugin_def::Plg_Avail status;
    bool counted;  // a failed transfer that waits out its back-off
  };
  const std::vector<row> rows{
      {"complete", 1, "", plugin_def::avail_transferred, false},
      {"cancelled", -1, "", plugin_def::avail_wanted, false},
      {"connection broken", -2, "Connection broken", plugin_def::avail_wanted, false},
      {"size mismatch", -2, "Incorrect file size", plugin_def::avail_wanted, true},
      {"server error", -2, "no such ticket", plugin_def::avail_wanted, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto program = make_program();
    const def_ref def = add(program, entry(plugin_test::unique_name("back"), "1"));
    def->status = plugin_def::avail_transferring;
    def->download_result = r.result;
    def->error_text = r.text;
    plugins_prepare_download_task(program, def);
    EXPECT_EQ(def->status, r.status);
    EXPECT_EQ(program->retries.waiting(*def), r.counted);
    if (r.result != 1) {
      EXPECT_EQ(def->download_result, 0);
    }
  }

  // Nothing happens to a definition that is not transferring.
  auto program = make_program();
  const def_ref def = add(program, entry("idle", "1"));
  def->status = plugin_def::avail_wanted;
  def->download_result = 1;
  plugins_prepare_download_task(program, def);
  EXPECT_EQ(def->status, plugin_def::avail_wanted);
  EXPECT_EQ(def->download_result, 1);
}

// A resumed download whose whole does not verify drops its bytes and counts
// as a failed transfer, so the next one starts from 0.
TEST_F(MergeFixture, ResumedDownloadThatDoesNotVerify) {
  const std::string package = qor_test::read_file(QOR_PROBE_PACKAGE);
  const std::string signature = qor_tesna::parse_plugin_package(package).values.at("signature");
  struct row {
    const char* what;
    std::string bytes;
    bool resumed;
    plugin_def::Plg_Avail status;
  };
  std::string flipped = package;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::vector<row> rows{
      {"resumed and whole", package, true, plugin_def::avail_transferred},
      {"resumed and flipped", flipped, true, plugin_def::avail_wanted},
      {"from 0 and flipped: the pass refuses it", flipped, false, plugin_def::avail_transferred},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto program = make_program();
    const def_ref def = add(program, entry("probe", "1.0", {{"signature", signature}}));
    def->status = plugin_def::avail_transferring;
    def->download_result = 1;
    def->download_buffer = vopa::netbuf::from_string(r.bytes);
    def->download_resumed = r.resumed;
    plugins_prepare_download_task(program, def);
    EXPECT_EQ(def->status, r.status);
    const bool dropped = r.status == plugin_def::avail_wanted;
    EXPECT_EQ(def->download_buffer.empty(), dropped);
    EXPECT_EQ(program->retries.waiting(*def), dropped);
  }
}

}  // namespace
