/*
 * Drives nodes of the state tree through the interface that other modules see, covering values,
 * watchers, handler calls and settings. A handler is registered on one node and often called from
 * a node higher up, so the tests also pin down the key it receives, which is relative to the node
 * it was registered on. Calls report through a future, which is turned into text and compared as a
 * string. The fixture gives each test a root of its own and holds references on its handlers, so a
 * handler's end can be told apart from its removal from the tree.
 */
#include "plugin_host/state_ifc_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/counted_watcher.h"
#include "host_hooks/missing_handler.h"
#include "json/element.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "runtime/fut.h"
#include "state_handler_double.h"
#include "support/wait_until.h"

namespace {

using qor_test::state_handler_double;
using node_handle = vopa_abi::refc_obj<plugin_abi::state_ifc>;
using handler_handle = vopa_abi::refc_obj<plugin_abi::state_callback_ifc>;
using strings = std::vector<std::string>;
using element_fut = xapi_fut<qorjson::element>;

qorjson::element text(const std::string& s) {
  qorjson::element e;
  e.make_string() = s;
  return e;
}

// What a call's future holds after the call: its value's text, or
// "failed: " and the exception's text, or "pending".
std::string outcome(const vopa::fut<qorjson::element>& f) {
  // A stored failure is looked for first, so a throw from get() below can only be read as a result
  // that is not there yet.
  if (const vopa::exception* e = f.try_exception()) return "failed: " + e->description();
  try {
    qorjson::element value = f.get();
    const std::string* s = value.c_string();
    return s ? *s : "not text";
  } catch (...) {
    // get() throws on an unfinished future instead of waiting for it, which lets a test poll a
    // result without blocking.
    return "pending";
  }
}

// Nodes below a fresh root of the one document; the missing-handler hook is
// the test's while it runs.
class StateTree : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test early, so the hook is cleared here too. This body runs before
  // the members are destroyed, hence before `held` lets go of the handler the hook may point to.
  ~StateTree() override { g_plugin_abi_impl_missing_handler = nullptr; }

  node_handle node(const std::string& path) {
    node_handle n(qor_tesna::plugin_v4::make_state_ifc(path.empty() ? root : root + "." + path));
    return n;
  }
  // A handler that answers with "<name>:<key>" at once, or declines.
  state_handler_double* answering(const std::string& name, std::int32_t result = 0) {
    // The lambda copies name and result because the handler runs long after this function has
    // returned.
    auto* h = new state_handler_double(
        destroyed, [name, result](const std::string& key, const qorjson::element&,
                                  const element_fut& answer) {
          // Declining leaves the future untouched, so it is then up to the node to complete the
          // call. For example, answering("talk") asked for "talk.y" gives "talk:talk.y".
          if (result == 0) answer.set(text(name + ":" + key));
          return result;
        });
    // This reference keeps the returned raw pointer valid until `held` is cleared or the fixture
    // ends, whether or not a node accepts the handler.
    held.emplace_back(h);
    return h;
  }
  // The outcome is read as soon as the call returns, so this suits handlers that answer at once; a
  // later answer would read as "pending".
  std::string invoke(const node_handle& n, const std::string& key, bool fallback,
                     bool v1 = false) {
    vopa::fut<qorjson::element> result;
    qorjson::element value = text("v");
    element_fut view(&result);
    if (v1) {
      n->state_callback_invoke_v1(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value),
                                  view);
    } else {
      n->state_callback_invoke(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value),
                               view, fallback);
    }
    return outcome(result);
  }
  static std::int32_t manage(const node_handle& n, const std::string& key,
                             plugin_abi::state_callback_ifc* h, bool add, bool wildcard) {
    return n->state_callback_manage(xapi_in<std::string>(&key), h, add, wildcard);
  }

  std::string root = qor_test::fresh_root();
  // Handlers share ownership of the counter, so one that outlives the fixture can still count its
  // end.
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  std::vector<handler_handle> held;
};

TEST_F(StateTree, ValuesThroughTheNode) {
  node_handle top = node("");
  const std::string path = "a";
  node_handle below(top->get_state_ifc(xapi_in<std::string>(&path)));
  EXPECT_EQ(top->version(), 5);

  const std::string key = "b";
  qorjson::element object;
  object.make_object() = {{"x", text("1")}, {"y", text("2")}, {"z", text("3")}};
  ASSERT_EQ(below->state_set(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&object), false), 0);
  const std::string through_top = "a.b";
  // Both nodes address one value: key "b" on the node at "a" is "a.b" from the top.
  EXPECT_EQ(top->state_get_size(xapi_in<std::string>(&through_top)), 3);
  const std::string leaf = "a.b.x";
  EXPECT_EQ(top->state_get_size(xapi_in<std::string>(&leaf)), 0) << "a string has no items";

  qorjson::element out = text("untouched");
  const std::string absent = "nothing";
  // A read that finds nothing answers 1 and must leave the caller's element as it was, hence the
  // preset text.
  EXPECT_EQ(top->state_get(xapi_in<std::string>(&absent), xapi_out<qorjson::element>(&out)), 1);
  EXPECT_EQ(*out.c_string(), "untouched");
  EXPECT_EQ(top->state_get(xapi_in<std::string>(&leaf), xapi_out<qorjson::element>(&out)), 0);
  EXPECT_EQ(*out.c_string(), "1");

  // A clone stands at the same path, so deleting "b" through it removes what the top node reads as
  // "a.b".
  node_handle same(below->clone());
  EXPECT_EQ(same->state_del(xapi_in<std::string>(&key)), 0);
  EXPECT_EQ(top->state_get(xapi_in<std::string>(&through_top), xapi_out<qorjson::element>(&out)), 1);
}

TEST_F(StateTree, WatchersHearOnTheWritingThread) {
  node_handle n = node("");
  auto* w = new qor_test::counted_watcher(destroyed);
  qor_test::watcher_handle held_watcher(w);
  std::thread::id heard_on;
  auto* on_thread = new qor_test::counted_watcher(
      destroyed, [&](const std::string&) { heard_on = std::this_thread::get_id(); });
  qor_test::watcher_handle held_thread(on_thread);
  const std::string key = "k";
  const std::string other = "t";
  ASSERT_EQ(n->state_notify_manage(xapi_in<std::string>(&key), w, true, false), 0);
  ASSERT_EQ(n->state_notify_manage(xapi_in<std::string>(&other), on_thread, true, false), 0);

  qorjson::element value = text("1");
  n->state_set(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value), false);
  n->state_del(xapi_in<std::string>(&key));
  // Paths are relative to the watched key, so the set and the erase of "k" each arrive as an empty
  // path.
  EXPECT_EQ(w->paths(), (strings{"", ""})) << "the erase is heard at the key itself";

  std::thread::id writer;
  std::thread([&] {
    writer = std::this_thread::get_id();
    n->state_set(xapi_in<std::string>(&other), xapi_in<qorjson::element>(&value), false);
  }).join();
  // Both ids are written on the other thread; the join above makes them visible here.
  EXPECT_EQ(heard_on, writer);

  EXPECT_EQ(n->state_notify_manage(xapi_in<std::string>(&key), w, false, false), 0);
  EXPECT_EQ(n->state_notify_manage(xapi_in<std::string>(&other), on_thread, false, false), 0);
  n->state_set(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value), false);
  // Still the two calls from before: the last write came after the watcher's removal.
  EXPECT_EQ(w->calls(), 2u);
}

TEST_F(StateTree, CallsReachTheirHandlerOrFail) {
  node_handle top = node("");
  node_handle session = node("sessions.3");
  ASSERT_EQ(manage(session, "talk.", answering("talk"), true, true), 0);
  // The exact key is preferred to the wildcard "talk.", which also matches "talk.x". Once this
  // handler declines, neither the wildcard nor the hook is tried: otherwise the second case would
  // give "talk:talk.x" or an answer from the hook.
  ASSERT_EQ(manage(session, "talk.x", answering("declines", 1), true, false), 0);
  state_handler_double* missing = answering("missing");
  // The hook is set on no node, so it gets the key from the top of the document, root included,
  // where a registered handler gets a relative one.
  g_plugin_abi_impl_missing_handler = missing;

  struct call_case {
    const char* name;
    std::string key;  // below the test's root
    bool fallback;
    bool v1;
    std::string expected;  // "<root>" stands for the test's root
  };
  const call_case cases[] = {
      {"wildcard seen from its root", "sessions.3.talk.y", true, false, "talk:talk.y"},
      {"a declining handler fails the call", "sessions.3.talk.x", true, false, "failed: no handler"},
      {"the hook hears the full key", "sessions.3.other", true, false, "missing:<root>.sessions.3.other"},
      {"no fallback: the hook is not asked", "sessions.3.other", false, false, "failed: no handler"},
      {"the old form asks the hook", "sessions.3.other", false, true, "missing:<root>.sessions.3.other"},
  };
  for (const call_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.expected;
    // The root is known only at run time, so the table holds a placeholder; 6 is the length of
    // "<root>".
    if (auto at = expected.find("<root>"); at != std::string::npos) expected.replace(at, 6, root);
    EXPECT_EQ(invoke(top, c.key, c.fallback, c.v1), expected);
  }
  g_plugin_abi_impl_missing_handler = nullptr;
  // Asking for the fallback with no hook set ends like a call without it.
  EXPECT_EQ(invoke(top, "sessions.3.other", true), "failed: no handler");
}

TEST_F(StateTree, HandlerMayAnswerLaterOnAnotherThread) {
  node_handle n = node("");
  std::unique_ptr<element_fut> kept;
  auto* later = new state_handler_double(
      destroyed, [&](const std::string&, const qorjson::element&, const element_fut& answer) {
        // The view passed in is a temporary of the invoking statement. The copy still reaches the
        // caller's future after both the handler and the call have returned.
        kept = std::make_unique<element_fut>(answer);
        return 0;
      });
  held.emplace_back(later);
  ASSERT_EQ(manage(n, "later", later, true, false), 0);

  vopa::fut<qorjson::element> result;
  const std::string key = "later";
  qorjson::element value;
  n->state_callback_invoke(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value),
                           element_fut(&result), true);
  EXPECT_EQ(outcome(result), "pending");
  ASSERT_TRUE(kept);
  std::thread([&] {
    kept->set(text("done"));
    kept.reset();
  }).join();
  EXPECT_EQ(outcome(result), "done");
}

TEST_F(StateTree, ThrowingHandlerFailsTheCallAndStaysInside) {
  node_handle n = node("");
  auto* throws_int = new state_handler_double(
      destroyed, [](const std::string&, const qorjson::element&, const element_fut&) -> std::int32_t {
        throw 7;
      });
  held.emplace_back(throws_int);
  ASSERT_EQ(manage(n, "boom", throws_int, true, false), 0);
  // The integer must not leave the invoke call, and the future must still be completed. With no
  // hook set, the fallback cannot hide the failure behind another answer.
  EXPECT_EQ(invoke(n, "boom", true), "failed: no handler");
}

TEST_F(StateTree, ReleasingTheLastReferenceEndsTheNodeAndItsHandlers) {
  node_handle top = node("");
  // Taken after `top` exists, so the difference counts just the node made in the block below.
  const int nodes_before = qor_tesna::plugin_v4::g_state_ifc_count.load();
  {
    node_handle n = node("owner");
    EXPECT_EQ(qor_tesna::plugin_v4::g_state_ifc_count.load(), nodes_before + 1);
    ASSERT_EQ(manage(n, "k", answering("k"), true, false), 0);
    ASSERT_EQ(manage(n, "w.", answering("w"), true, true), 0);
    EXPECT_EQ(invoke(top, "owner.k", false), "k:k");
  }
  // The end of the block dropped the only handle on "owner". Its exact and wildcard registrations
  // end with it, although `held` still keeps both handlers alive.
  EXPECT_EQ(qor_tesna::plugin_v4::g_state_ifc_count.load(), nodes_before);
  EXPECT_EQ(invoke(top, "owner.k", false), "failed: no handler");
  EXPECT_EQ(invoke(top, "owner.w.1", false), "failed: no handler");
  // These are the last references the test has, so a count of 2 shows that the node kept none of
  // its own.
  held.clear();
  EXPECT_EQ(destroyed->load(), 2) << "the node's references went with it";
}

// 1 until the node has its settings view; then the store answers, 2 for a
// key it does not know.
TEST_F(StateTree, SettingsAnswerOneWithoutASettingsView) {
  node_handle n = node("");
  const std::string key = "any";
  // Folds the result code, text and origin into one string, as in "1 untouched@0". The preset text
  // shows that neither kind of failed read writes to it.
  const auto get_str = [&] {
    std::string out = "untouched";
    plugin_abi::settings_origin asked = plugin_abi::DefaultValue;
    plugin_abi::settings_origin found = plugin_abi::Binary;
    const std::int32_t result = n->state_settings_get_str(
        xapi_in<std::string>(&key), xapi_out<std::string>(&out), xapi_in<plugin_abi::settings_origin>(&asked),
        xapi_out<plugin_abi::settings_origin>(&found));
    return std::to_string(result) + " " + out + "@" + std::to_string(found);
  };
  const plugin_abi::settings_origin origin = plugin_abi::RunningSession;
  EXPECT_EQ(get_str(), "1 untouched@0");
  EXPECT_EQ(n->state_settings_erase(xapi_in<std::string>(&key), xapi_in<plugin_abi::settings_origin>(&origin)), 1);
  EXPECT_EQ(n->state_settings_init(), 0);
  EXPECT_EQ(get_str(), "2 untouched@0");
  EXPECT_EQ(n->state_settings_erase(xapi_in<std::string>(&key), xapi_in<plugin_abi::settings_origin>(&origin)), 2);
}

TEST_F(StateTree, CallsRaceRegistrationsWithoutLosingAnAnswer) {
  node_handle caller = node("");
  node_handle owner = node("race");
  // The fixture's reference keeps the handler alive through the gaps in which the tree has let go
  // of it.
  state_handler_double* h = answering("h");
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        // "race.k.1" from the root is "k.1" below the owner, which the wildcard "k." matches. A
        // "pending" result would fail the check, so a call caught between add and remove must
        // still complete.
        std::string got = invoke(caller, "race.k.1", false);
        // Every call ends: answered, or failed while the handler is away.
        EXPECT_TRUE(got == "h:k.1" || got == "failed: no handler") << got;
        if (got == "h:k.1") answered.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(manage(owner, "k.", h, true, true), 0);
    ASSERT_EQ(manage(owner, "k.", h, false, true), 0);
  }
  // Leaves the handler registered, so the callers get an answer even if their earlier calls all
  // fell into gaps.
  ASSERT_EQ(manage(owner, "k.", h, true, true), 0);
  EXPECT_TRUE(qor_test::wait_until([&] { return answered.load() > 0; }, std::chrono::seconds(30)));
  stop.store(true);
  // The callers use locals of this test by reference and must end before it does.
  for (std::thread& t : callers) t.join();
}

}  // namespace
