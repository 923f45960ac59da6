/*
 * Runs the sessions updater against a web API double and checks the rows it leaves in the plug-in
 * state tree. A test starts a pass with sync, waits for the list query, answers it by hand and
 * then answers the info calls that follow; the resulting rows appear under the grid's sessions
 * node. Calls are addressed by their index in the order they were made, so a first list of three
 * ids takes index 0 and its info calls 1 to 3. The updater works in the background, so checks that
 * nothing more happened come after a flush.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_webapi.h"
#include "host_runtime.h"
#include "json/element.h"
#include "plugin_host/root_state.h"
#include "plugin_state/state.h"
#include "plugin_state/state_callback_proxy.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "runtime/scheduler_probes.h"
#include "runtime/time_base.h"
#include "sessions_list/sessions_node.h"
#include "sessions_list/sessions_updater.h"
#include "support/wait_until.h"
#include "tls/log_capture.h"

namespace {

using qor_test::fake_webapi;
using strings = std::vector<std::string>;
// Upper limit for the polling waits below; a passing case goes on as soon as its condition holds.
constexpr auto patience = std::chrono::seconds(20);

// Starts the plug-in once per process, however many fixtures are built, because the host runtime
// and the root state are shared by the cases.
void start_host() {
  static std::once_flag once;
  std::call_once(once, [] { qor_tesna::plugin_def::startup(&host_runtime(), true); });
}

// A handler of "message.async" that answers at once and keeps the texts.
class message_handler final : public plugin::state_callback_proxy {
 public:
  // The count calls are forwarded to the base class, and the destructor is private, so an instance
  // has to live on the heap behind a refc_obj.
  message_handler() : state_callback_proxy(vopa::executor{}) {}
  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }
  qorjson::element handle_callback(const std::string&, const qorjson::element& value) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    const qorjson::element* text = value.c_get("text");
    // A value without a text member is kept as "?", so a malformed message still shows up in the
    // comparison instead of being lost.
    m_texts.push_back(text && text->c_string() ? *text->c_string() : "?");
    return qorjson::element();
  }
  // Returns a copy made under the lock, since a callback may add a text while the test is polling.
  strings texts() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_texts;
  }

 private:
  ~message_handler() override = default;
  std::mutex m_mutex;
  strings m_texts;
};

// One updater of a grid of its own per case, a fake web API and the grid's
// sessions node.
class SessionsUpdater : public testing::Test {
 protected:
  // The host must be running before the root state is attached, and use_grid needs a grid name
  // that no earlier case has used.
  SessionsUpdater() {
    start_host();
    root.state_init(plugin::get_root_state());
    use_grid(next_grid());
  }

  // A new grid's updater and a new web API double.
  void use_grid(const std::string& name) {
    // Calls still open on the previous double are failed while updater and api still belong
    // together; after the reassignment below they could no longer be reached. In the constructor
    // api is still null, so nothing is torn down.
    if (api) TearDown();
    grid = name;
    node = qor_tesna::sessions_node_path(grid);
    updater = qor_tesna::get_sessions_updater(grid);
    api = vopa::refc_obj<fake_webapi>(new fake_webapi);
    client = vopa::refc_obj<vopa::webapi2::i_client>(api);
  }

  // Every call still open fails, so that no pass waits for ever (and no
  // task waiting for one leaks); a restart's calls fail too.
  void TearDown() override {
    // Each round fails the open calls and then flushes, so that the updater has handled the
    // failures and a restarted pass has made its new call before the next round looks. The loop
    // ends at the first round with nothing open, and after ten rounds at the latest.
    for (int round = 0; round < 10; ++round) {
      if (api->fail_open("test over") == 0) break;
      flush();
    }
  }

  // The root state outlives a fixture and updaters are looked up by grid name, so a fresh name
  // keeps the rows and remembered ids of one case out of the next.
  static std::string next_grid() {
    static std::atomic<int> counter{0};
    return "grid " + std::to_string(counter.fetch_add(1));
  }

  // The JSON text at the sessions node's child key, "" when missing.
  std::string row(const std::string& key) {
    qorjson::element value = root.state_get_raw(node + "." + key);
    return value.kind() == qorjson::kind_null ? "" : value.to_javascript();
  }
  // Gives "" both for a missing member and for one that is not a text.
  std::string member(const std::string& id, const std::string& name) {
    qorjson::element value = root.state_get_raw(node + "." + id + "." + name);
    return value.c_string() ? *value.c_string() : "";
  }
  strings children() {
    strings names;
    qorjson::element value = root.state_get_raw(node);
    if (const auto* members = value.c_object())
      for (const auto& [name, _] : *members) names.push_back(name);
    return names;
  }

  // Returns once every job posted to the updater before has run: a probe
  // session is added and removed behind them.
  void flush() {
    // Relies on the updater running its jobs in the order they were posted: once the probe's row
    // is visible, the jobs posted before it are done. Waiting for the removal as well keeps the
    // probe out of children(). Answers still owed by the test are not waited for.
    const std::string probe = "probe_" + std::to_string(m_probes++);
    updater->session_add(probe, "p");
    ASSERT_TRUE(qor_test::wait_until([&] { return !row(probe).empty(); }, patience));
    updater->session_remove(probe);
    ASSERT_TRUE(qor_test::wait_until([&] { return row(probe).empty(); }, patience));
  }

  // Starts a pass and answers its list query (call `index`) with json.
  void list(std::size_t index, const std::string& json) {
    // The index must equal the number of calls made so far, and the previous pass must have ended,
    // since a sync during a pass makes no list query of its own.
    updater->sync(client);
    ASSERT_TRUE(api->wait_calls(index + 1));
    ASSERT_EQ(api->at(index).method, "qortesna/session/list/1");
    api->answer(index, json);
  }
  // Answers the info calls from `from` on with the status texts, in order.
  void answer_infos(std::size_t from, const strings& statuses) {
    ASSERT_TRUE(api->wait_calls(from + statuses.size()));
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      // Calls are answered in the order they were made, and the id is taken from the call itself
      // so that the row's "dbid" matches what was asked. The call at from + i has to be an info
      // call; otherwise info_ids would give the id of a later one.
      const std::string id = api->info_ids(from + i).at(0);
      api->answer(from + i, R"({"data":{"info":{"dbid":")" + id + R"(","status":")" +
                                statuses[i] + R"("}}})");
    }
  }

  // Attached to the shared root state; the helpers above read the rows through it.
  plugin::state root;
  std::string grid;
  std::string node;
  vopa::refc_obj<qor_tesna::i_sessions_updater> updater;
  vopa::refc_obj<fake_webapi> api;
  vopa::refc_obj<vopa::webapi2::i_client> client;
  // As a member it exists before the constructor's body runs, so it also covers the start of the
  // host and the creation of the updater.
  log_capture log;

 private:
  int m_probes = 0;
};

// The sizes split the id list into consecutive status groups: 1,1,1 makes "a" waiting, "b" active
// and "c" paused. An info call is made for an id that is new or whose group differs from the
// status last read.
TEST_F(SessionsUpdater, FirstSyncAsksEveryIdTheNextOnlyChangedGroups) {
  list(0, R"({"result":{"code":"OK"},"data":{"databaseIds":["a","b","c"],"statusSizes":[1,1,1]}})");
  ASSERT_TRUE(api->wait_calls(4));
  EXPECT_EQ(api->at(0).params.to_javascript(), R"({"status":"any"})");
  EXPECT_EQ(api->info_ids(1), (strings{"a", "b", "c"}));
  EXPECT_EQ(api->at(1).params.to_javascript(), R"({"databaseId":"a","rights":"show"})");
  answer_infos(1, {"waiting for client", "active", "paused"});
  ASSERT_TRUE(qor_test::wait_until([&] { return !row("c").empty(); }, patience));
  EXPECT_EQ(row("a"), R"({"dbid":"a","status":"waiting for client"})");

  // "a" is gone, "b" keeps its group, "c" moved from paused to active.
  flush();
  // The pass before has to be over here, hence the flush. Sizes 0,2,0 put both ids in the active
  // group, so call 4 is the list and call 5 the single info call, for "c".
  list(4, R"({"data":{"databaseIds":["b","c"],"statusSizes":[0,2,0]}})");
  ASSERT_TRUE(api->wait_calls(6));
  flush();
  EXPECT_EQ(api->count(), 6u);
  EXPECT_EQ(api->info_ids(5), (strings{"c"}));
  EXPECT_EQ(row("a"), "");
  answer_infos(5, {"active"});
  ASSERT_TRUE(qor_test::wait_until([&] { return member("c", "status") == "active"; }, patience));
  EXPECT_EQ(children(), (strings{"b", "c"}));
}

// Two syncs in a row make one list query. The mark arrives while the info call for "a" is open, so
// the restart must wait for that answer.
TEST_F(SessionsUpdater, SyncDuringAPassOnlyHandsOverAndAMarkRestartsItOnce) {
  updater->sync(client);
  updater->sync(client);
  ASSERT_TRUE(api->wait_calls(1));
  flush();
  EXPECT_EQ(api->count(), 1u);
  api->answer(0, R"({"data":{"databaseIds":["a"],"statusSizes":[1,0,0]}})");
  ASSERT_TRUE(api->wait_calls(2));
  updater->mark_dirty("b");
  flush();
  answer_infos(1, {"waiting for client"});
  // The pass ends with "b" marked: one more list query, and no other.
  ASSERT_TRUE(api->wait_calls(3));
  // "a" is still in the waiting group it was read with, so the second pass asks for "b" alone: two
  // lists and two info calls, four in all.
  api->answer(2, R"({"data":{"databaseIds":["a","b"],"statusSizes":[2,0,0]}})");
  ASSERT_TRUE(api->wait_calls(4));
  EXPECT_EQ(api->info_ids(3), (strings{"b"}));
  answer_infos(3, {"paused"});
  ASSERT_TRUE(qor_test::wait_until([&] { return !row("b").empty(); }, patience));
  flush();
  EXPECT_EQ(api->count(), 4u);
}

// The second list equals the first, so without the mark no info call would follow it. With it the
// calls are list 0, infos 1 and 2, list 3, infos 4 and 5.
TEST_F(SessionsUpdater, MarkAllDirtyAsksEveryListedIdAgain) {
  list(0, R"({"data":{"databaseIds":["a","b"],"statusSizes":[2,0,0]}})");
  answer_infos(1, {"waiting for client", "waiting for client"});
  flush();
  updater->mark_all_dirty();
  list(3, R"({"data":{"databaseIds":["a","b"],"statusSizes":[2,0,0]}})");
  ASSERT_TRUE(api->wait_calls(6));
  EXPECT_EQ(api->info_ids(4), (strings{"a", "b"}));
}

// A server error is shown through "message.async" (to the node's handler,
// or to the program's handler of unhandled calls when there is none) and
// closes the list for 300 s of the relative clock.
TEST_F(SessionsUpdater, ServerErrorIsShownAndHoldsTheListFor300Seconds) {
  struct error_case {
    const char* answer;
    bool handler;
    const char* shown;
  };
  // The description is shown when there is one, otherwise the code. In the last case the handler
  // is not registered, so no shown text is compared.
  const error_case cases[] = {
      {R"({"result":{"code":"ERR","description":"denied"}})", true, "denied"},
      {R"({"result":{"code":"ERR"}})", true, "ERR"},
      {R"({"result":{"code":"ERR","description":"denied"}})", false, nullptr},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.answer);
    use_grid(next_grid());
    vopa::refc_obj<message_handler> handler(new message_handler);
    if (c.handler) {
      // The handler is attached to this grid's own node, so it has to be set up again for each
      // case's new grid.
      handler->proxy_state.state_init(root.get_state_ifc(node));
      ASSERT_TRUE(handler->state_callback_add("message.async"));
    }
    // With the clock held from before the query, the hold begins exactly at start and its end can
    // be checked to the millisecond.
    sched_test::driven_clock clock(vopa::relative_time());
    const long long start = clock.time();
    list(0, c.answer);
    if (c.shown) {
      ASSERT_TRUE(qor_test::wait_until([&] { return !handler->texts().empty(); }, patience));
      EXPECT_EQ(handler->texts(), (strings{c.shown}));
    }
    // The error's handling has filed the hold behind the probe's add.
    flush();
    EXPECT_FALSE(log.matching("sessions: error during session query: \"ERR\"").empty());

    // Neither a sync right after the error nor one at 299999 ms may reach the server, so the count
    // stays at the one failed query.
    updater->sync(client);
    flush();
    clock.set(start + 299999);
    updater->sync(client);
    flush();
    EXPECT_EQ(api->count(), 1u);

    // At 300000 ms the hold is over. The flush lets the updater catch up with the new time before
    // the sync that must go through.
    clock.set(start + 300000);
    flush();
    updater->sync(client);
    ASSERT_TRUE(api->wait_calls(2));
    EXPECT_EQ(api->at(1).method, "qortesna/session/list/1");
    api->answer(1, R"({"data":{"databaseIds":[]}})");
    flush();
    if (c.handler) handler->state_callback_clear();
  }
}

// Without usable sizes every listed id falls into group 0, which is "waiting for client". A
// statusSizes that is not an array is treated like a missing one.
TEST_F(SessionsUpdater, ListWithoutStatusSizesCountsEveryIdAsWaiting) {
  list(0, R"({"data":{"databaseIds":["a","b"]}})");
  answer_infos(1, {"active", "waiting for client"});
  ASSERT_TRUE(qor_test::wait_until([&] { return !row("b").empty(); }, patience));
  flush();
  // Both count as status 0 again: only "a", which read "active", is asked.
  list(3, R"({"data":{"databaseIds":["a","b"],"statusSizes":"none"}})");
  ASSERT_TRUE(api->wait_calls(5));
  flush();
  EXPECT_EQ(api->count(), 5u);
  EXPECT_EQ(api->info_ids(4), (strings{"a"}));
}

// The id "ss_1_c" is both local and listed, "x" is only listed. One info call fails and the other
// brings no info: the local row survives with its owner mark, while "x" has nothing to show and
// gets no row.
TEST_F(SessionsUpdater, FailedListOrInfoLeavesLocalRowsAndDropsOthers) {
  updater->session_add("ss_1_c", "ss.1_c");
  list(0, R"({"data":{"databaseIds":["ss_1_c","x"],"statusSizes":[2,0,0]}})");
  ASSERT_TRUE(api->wait_calls(3));
  api->fail(1, "broken");
  api->answer(2, R"({"data":{}})");
  flush();
  EXPECT_FALSE(log.matching("sessions: finalize_info exception ss_1_c: broken").empty());
  EXPECT_FALSE(log.matching("sessions: finalize_info error: no info for x").empty());
  EXPECT_EQ(children(), (strings{"ss_1_c"}));
  EXPECT_EQ(member("ss_1_c", "owner"), "true");

  // A failed list query must not clear the node either; the local row goes only when its session
  // is removed.
  updater->sync(client);
  ASSERT_TRUE(api->wait_calls(4));
  api->fail(3, "cannot connect");
  flush();
  EXPECT_FALSE(log.matching("sessions: finalize_list exception cannot connect").empty());
  EXPECT_EQ(children(), (strings{"ss_1_c"}));
  updater->session_remove("ss_1_c");
  flush();
  EXPECT_EQ(children(), strings{});
}

TEST_F(SessionsUpdater, LocalSessionsShowTheirRowAndAContinuedOneIsActive) {
  updater->session_add("ss_1_c", "ss.1_c");
  updater->session_code("ss_1_c", "123456789");
  flush();
  qorjson::element local = root.state_get_raw(node + ".ss_1_c");
  const qorjson::element* created = local.c_get("createdOn");
  ASSERT_TRUE(created && created->c_number());
  // The creation time differs from run to run, so it is checked to be a number and then taken out
  // before the exact comparison.
  local.reset("createdOn");
  EXPECT_EQ(local.to_javascript(),
            R"({"code":"123456789","dbid":"ss_1_c","owner":"true","path":"ss.1_c","status":"waiting for client"})");

  // The code brings the database id: the session goes by it from now on.
  updater->session_rename("ss_1_c", "100");
  updater->session_continue("100");
  flush();
  EXPECT_EQ(children(), (strings{"100"}));
  EXPECT_EQ(member("100", "status"), "active");
  EXPECT_EQ(member("100", "code"), "123456789");

  // The server still reports "waiting for client", but the continued local session keeps "active"
  // and its path. The other members come from the info row, so "owner" and "createdOn" are gone.
  list(0, R"({"data":{"databaseIds":["100"],"statusSizes":[1,0,0]}})");
  ASSERT_TRUE(api->wait_calls(2));
  api->answer(1, R"({"data":{"info":{"dbid":"100","status":"waiting for client","code":"123456789"}}})");
  flush();
  EXPECT_EQ(row("100"), R"({"code":"123456789","dbid":"100","path":"ss.1_c","status":"active"})");
}

// The listed child "100" stays after the rename, but its path gets a trailing underscore, so that
// only "200" points at the live session "ss.1_c".
TEST_F(SessionsUpdater, RenamedSessionLeavesTheOldListedChildPointingPastIt) {
  list(0, R"({"data":{"databaseIds":["100"],"statusSizes":[1,0,0]}})");
  answer_infos(1, {"waiting for client"});
  updater->session_add("100", "ss.1_c");
  updater->session_rename("100", "200");
  flush();
  EXPECT_EQ(member("100", "path"), "ss.1_c_");
  EXPECT_EQ(member("200", "path"), "ss.1_c");
  EXPECT_EQ(member("200", "owner"), "true");

  // A rename to the id it already has keeps the session as it is.
  updater->session_rename("200", "200");
  flush();
  EXPECT_EQ(member("200", "path"), "ss.1_c");
  EXPECT_EQ(member("200", "owner"), "true");
}

// A dot or bracket in an id would address a nested place in the state tree. The three log lines
// are for "a.b", "x[9]" and the local "c.d"; the number 7 is no text and is dropped without one.
// That leaves the list query and one info call, for "ok".
TEST_F(SessionsUpdater, IdsThatAreNoPlainKeyAreSkipped) {
  list(0, R"({"data":{"databaseIds":["a.b","x[9]","ok",7],"statusSizes":[3,0,0]}})");
  ASSERT_TRUE(api->wait_calls(2));
  updater->session_add("c.d", "ss.1_c");
  flush();
  EXPECT_EQ(api->count(), 2u);
  EXPECT_EQ(api->info_ids(1), (strings{"ok"}));
  EXPECT_EQ(log.matching("sessions: skipping session id").size(), 3u);
  EXPECT_EQ(row("a"), "");
  EXPECT_EQ(row("x"), "");
  EXPECT_EQ(row("c"), "");
}

// Of s0 to s4999 the first 1000 are asked, which with the list query makes 1001 calls; the last,
// at index 1000, is for s999.
TEST_F(SessionsUpdater, LongIdListsAreCapped) {
  std::string ids;
  for (int i = 0; i < 5000; ++i) ids += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  list(0, R"({"data":{"databaseIds":[)" + ids + R"(]}})");
  ASSERT_TRUE(api->wait_calls(1001));
  flush();
  EXPECT_EQ(api->count(), 1001u);
  EXPECT_EQ(api->info_ids(1000), (strings{"s999"}));
  EXPECT_FALSE(log.matching("only the first 1000 ids").empty());
}

// The threads spin on one flag so that their first calls for an unused name overlap. Each writes
// its own slot of a vector sized beforehand, so the results need no lock.
TEST_F(SessionsUpdater, ConcurrentFirstCallsMakeOneUpdater) {
  const std::string name = next_grid();
  std::vector<vopa::refc_obj<qor_tesna::i_sessions_updater>> got(8);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = qor_tesna::get_sessions_updater(name);
    });
  go = true;
  for (std::thread& t : threads) t.join();
  for (const auto& each : got) EXPECT_EQ(each.get_or_null(), got[0].get_or_null());
}

// Blanks become "+", while dots, brackets and slashes become lower-case percent codes, so the name
// cannot add levels to the path. The "é" gives two codes because it is two bytes in UTF-8.
TEST(SessionsNode, EncodesTheGridNameAsOnePathComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"standin", "grids.standin.sessions"},
      {"my grid", "grids.my+grid.sessions"},
      {"a.b", "grids.a%2eb.sessions"},
      {"x[1]/é", "grids.x%5b1%5d%2f%c3%a9.sessions"},
  };
  for (const auto& [grid, path] : cases) EXPECT_EQ(qor_tesna::sessions_node_path(grid), path) << grid;
}

// Unescaped, the dot would have put the rows below a node "grids.a", so that node must not exist.
TEST_F(SessionsUpdater, GridWithABlankAndADotKeepsItsRowsUnderOneNode) {
  use_grid("a.b c");
  updater->session_add("ss_1_c", "ss.1_c");
  flush();
  EXPECT_EQ(root.state_get_raw("grids.a%2eb+c.sessions.ss_1_c.path").to_javascript(), "\"ss.1_c\"");
  EXPECT_EQ(root.state_get_raw("grids.a").kind(), qorjson::kind_null);
}

}  // namespace
