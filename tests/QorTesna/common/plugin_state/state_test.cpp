/*
 * Exercises the accessor through which plug-in code reads, writes, watches and calls into a tree
 * of JSON values. One fixture binds it to a fresh node of the real tree, so that conversions, key
 * handling and lifetimes are seen end to end. The other binds it to a double that records each
 * call and returns a chosen answer, which shows the arguments, reference counts and failure codes
 * that the tree hides. Across both, an answer other than 0 becomes false or an empty value, while
 * a thrown integer reaches the caller.
 */
#include "plugin_state/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/counted_watcher.h"
#include "host_hooks/missing_handler.h"
#include "node_double.h"
#include "plugin_host/state_handler_double.h"
#include "plugin_host/state_ifc_impl.h"
#include "test_values.h"

namespace {

using qor_test::outcome_of;
using qor_test::text_value;
using qor_test::thrown_int;
using handler_handle = vopa_abi::refc_obj<plugin_abi::state_callback_ifc>;
using element_fut = xapi_fut<qorjson::element>;

enum class window_state { normal = 0, minimised = 1, maximised = 2 };

// An accessor bound to a fresh node of the one document.
class StateOverTree : public ::testing::Test {
 protected:
  // The hook is a bare global pointer to a handler that a test body owns, so it is cleared before
  // a later test could call through it.
  ~StateOverTree() override { g_plugin_abi_impl_missing_handler = nullptr; }

  // A handler that answers "<name>:<key>" at once.
  handler_handle answering(const std::string& name) {
    // The answer travels through the future, and the returned 0 only says that the call was
    // accepted. The name in the text shows which handler ran, and the key in it shows what path it
    // was given.
    return handler_handle(new qor_test::state_handler_double(
        destroyed, [name](const std::string& key, const qorjson::element&, const element_fut& r) {
          r.set(text_value(name + ":" + key));
          return 0;
        }));
  }

  std::string root = qor_test::fresh_root();
  plugin::state node{qor_tesna::plugin_v4::make_state_ifc(root)};
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
};

TEST_F(StateOverTree, UnboundAccessorAndEmptyHandlesThrowOne) {
  const plugin::state unbound;
  // Both handles are empty on purpose. The last two cases pass them to the bound node, so there
  // the throw comes from the handle and not from a missing binding.
  const vopa_abi::refc_obj<plugin_abi::state_notify_ifc> no_sink;
  const handler_handle no_handler;
  qorjson::element e;
  bool b = false;
  plugin_abi::settings_origin origin = plugin_abi::GridUser;
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"get_state_ifc", [&] { unbound.get_state_ifc("a"); }},
      {"state_get", [&] { unbound.state_get("a", e); }},
      {"state_get<bool>", [&] { unbound.state_get("a", b); }},
      {"state_get_raw", [&] { unbound.state_get_raw("a"); }},
      {"state_get_size", [&] { unbound.state_get_size("a"); }},
      {"state_set", [&] { unbound.state_set("a", e, false); }},
      {"state_set<int>", [&] { unbound.state_set("a", 3, false); }},
      {"state_del", [&] { unbound.state_del("a"); }},
      {"state_notify_add", [&] { unbound.state_notify_add("a", no_sink, false); }},
      {"state_callback_add", [&] { unbound.state_callback_add("a", no_handler); }},
      {"state_callback_invoke", [&] { unbound.state_callback_invoke("a", e, false); }},
      {"state_settings_init", [&] { unbound.state_settings_init(); }},
      {"state_settings_get_str", [&] { unbound.state_settings_get_str("a"); }},
      {"state_settings_get", [&] { unbound.state_settings_get("a", &origin); }},
      {"state_settings_set", [&] { unbound.state_settings_set("a", e, origin); }},
      {"state_settings_erase", [&] { unbound.state_settings_erase("a", origin); }},
      {"empty sink", [&] { node.state_notify_manage("a", no_sink, true, false); }},
      {"empty handler", [&] { node.state_callback_manage("a", no_handler, true); }},
  };
  // thrown_int gives 0 when nothing is thrown, so a call that quietly did nothing would fail here
  // under its own name.
  for (const auto& [name, operation] : cases) EXPECT_EQ(thrown_int(operation), 1) << name;
  EXPECT_EQ(origin, plugin_abi::GridUser);
}

TEST_F(StateOverTree, TypedReadsConvertOrLeaveTheTargetAlone) {
  qorjson::element one;
  one.make_number() = 1;
  qorjson::element two;
  two.make_number() = 2;
  ASSERT_TRUE(node.state_set("one", one, false));
  ASSERT_TRUE(node.state_set("two", two, false));
  ASSERT_TRUE(node.state_set("true", text_value("true"), false));
  ASSERT_TRUE(node.state_set("yes", text_value("yes"), false));

  struct bool_case {
    const char* key;
    bool before;
    bool result;
    bool after;
  };
  // Where a write is expected, the target starts with the opposite value, so a skipped write
  // shows. The number 2 and the text "yes" count as successful reads of false, while a missing key
  // returns false and leaves the target at true.
  const bool_case cases[] = {
      {"one", false, true, true},   {"true", false, true, true}, {"two", true, true, false},
      {"yes", true, true, false},   {"missing", true, false, true},
  };
  for (const bool_case& c : cases) {
    bool out = c.before;
    EXPECT_EQ(node.state_get(c.key, out), c.result) << c.key;
    EXPECT_EQ(out, c.after) << c.key;
  }

  std::string text = "kept";
  EXPECT_FALSE(node.state_get("two", text)) << "a number is no text";
  EXPECT_EQ(text, "kept");
  long long number = -5;
  EXPECT_FALSE(node.state_get("yes", number));
  EXPECT_EQ(number, -5);
  // The same target that a failed read left at -5 now takes the 2, so the failure above was due to
  // the text and not to the target.
  EXPECT_TRUE(node.state_get("two", number));
  EXPECT_EQ(number, 2);
  ASSERT_TRUE(node.state_set("map.a", text_value("x"), false));
  ASSERT_TRUE(node.state_set("map.n", two, false));
  // The target starts with an entry that the node lacks. A successful read replaces the whole map,
  // so "old" must be gone and not merged with "a".
  std::map<std::string, std::string> entries = {{"old", "entry"}};
  EXPECT_TRUE(node.state_get("map", entries));
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"a", "x"}})) << "the number is skipped";
}

TEST_F(StateOverTree, TypedWritesStoreNumbersAndTexts) {
  ASSERT_TRUE(node.state_set("flag_on", true, false));
  ASSERT_TRUE(node.state_set("flag_off", false, false));
  ASSERT_TRUE(node.state_set("int", 42, false));
  // An enum is stored as its underlying number, so maximised arrives as 2.
  ASSERT_TRUE(node.state_set("window", window_state::maximised, false));
  // A string literal converts to bool more readily than to std::string in overload resolution, so
  // without its own handling this could be stored as the number 1.
  ASSERT_TRUE(node.state_set("chars", "abc", false));
  ASSERT_TRUE(node.state_set("string", std::string("def"), false));
  ASSERT_TRUE(node.state_set("encoded", qorjson::encode(7), false));
  // A map becomes an object with one child for each entry, which is why the value is read back
  // below as "map.k".
  ASSERT_TRUE(node.state_set("map", std::map<std::string, std::string>{{"k", "v"}}, false));

  const std::pair<const char*, long long> numbers[] = {
      {"flag_on", 1}, {"flag_off", 0}, {"int", 42}, {"window", 2}, {"encoded", 7}};
  for (const auto& [key, expected] : numbers) {
    // The element is kept in a local because c_number points into it; the pointer taken from a
    // temporary would dangle on the next line.
    const qorjson::element value = node.state_get_raw(key);
    ASSERT_NE(value.c_number(), nullptr) << key << " is stored as a number";
    EXPECT_EQ(*value.c_number(), expected) << key;
  }
  const std::pair<const char*, const char*> texts[] = {{"chars", "abc"}, {"string", "def"},
                                                       {"map.k", "v"}};
  for (const auto& [key, expected] : texts) {
    const qorjson::element value = node.state_get_raw(key);
    ASSERT_NE(value.c_string(), nullptr) << key << " is stored as a string";
    EXPECT_EQ(*value.c_string(), expected) << key;
  }
}

TEST_F(StateOverTree, RawReadsSizesAndErase) {
  EXPECT_EQ(node.state_get_raw("missing").kind(), qorjson::kind_null);
  qorjson::element object;
  object.make_object() = {{"x", text_value("1")}, {"y", text_value("2")}, {"z", text_value("3")}};
  ASSERT_TRUE(node.state_set("obj", object, false));
  EXPECT_EQ(node.state_get_size("obj"), 3);
  // The size counts children, so a text has size 0 whatever its length.
  EXPECT_EQ(node.state_get_size("obj.x"), 0);
  EXPECT_TRUE(node.state_del("obj"));
  // The target holds a text beforehand to show that reading an erased key returns false without
  // clearing it.
  qorjson::element out = text_value("untouched");
  EXPECT_FALSE(node.state_get("obj", out));
  EXPECT_EQ(*out.c_string(), "untouched");
}

TEST_F(StateOverTree, NodesBelowAndRebinding) {
  // The counter covers all live interfaces in the process, the fixture's own included, so the
  // checks compare with this starting value and not with fixed numbers.
  const int live = qor_tesna::plugin_v4::g_state_ifc_count.load();
  {
    // The temporary handle ends with this statement, which leaves the accessor as the only holder.
    // Leaving the block therefore brings the count back to its start.
    const plugin::state below(node.get_state_ifc("a"));
    EXPECT_EQ(qor_tesna::plugin_v4::g_state_ifc_count.load(), live + 1);
    ASSERT_TRUE(below.state_set("b", text_value("seen"), false));
    EXPECT_EQ(*node.state_get_raw("a.b").c_string(), "seen");
    qorjson::element itself;
    EXPECT_TRUE(below.state_get("", itself)) << "the empty key is the node";
    EXPECT_EQ(itself.c_object()->size(), 1U);
  }
  EXPECT_EQ(qor_tesna::plugin_v4::g_state_ifc_count.load(), live) << "the last holder freed it";

  plugin::state moving(node.get_state_ifc("a"));
  // The node for "c" exists before the one for "a" is let go, so the count passes through live + 2
  // and settles at live + 1. A leaked old binding would leave it at 2.
  moving.state_init(node.get_state_ifc("c"));
  EXPECT_EQ(qor_tesna::plugin_v4::g_state_ifc_count.load(), live + 1) << "rebinding gave back a";
  ASSERT_TRUE(moving.state_set("d", 1, false));
  EXPECT_EQ(*node.state_get_raw("c.d").c_number(), 1);
  // Binding to null gives the node back and returns the accessor to the unbound state, where calls
  // throw 1 again.
  moving.state_init(nullptr);
  EXPECT_EQ(qor_tesna::plugin_v4::g_state_ifc_count.load(), live);
  EXPECT_EQ(thrown_int([&] { moving.state_get_raw("d"); }), 1);
}

TEST_F(StateOverTree, WatchersThroughTheNode) {
  ASSERT_TRUE(node.state_set("k", 1, false));
  // The bare pointer is only for asking the watcher what it saw. The handle on the next line owns
  // it, so the pointer is valid for as long as that handle lives.
  auto* w = new qor_test::counted_watcher(destroyed);
  const qor_test::watcher_handle sink(w);
  ASSERT_TRUE(node.state_notify_add("k", sink, true));
  EXPECT_EQ(w->paths(), (std::vector<std::string>{""})) << "initial: told at once";
  ASSERT_TRUE(node.state_set("k", 2, false));
  // The path is relative to the watched key, so a change of the key itself is reported as an empty
  // path, just like the initial call.
  EXPECT_EQ(w->paths(), (std::vector<std::string>{"", ""}));
  ASSERT_TRUE(node.state_notify_del("k", sink));
  ASSERT_TRUE(node.state_set("k", 3, false));
  EXPECT_EQ(w->calls(), 2U) << "removed";

  auto* quiet = new qor_test::counted_watcher(destroyed);
  const qor_test::watcher_handle quiet_sink(quiet);
  ASSERT_TRUE(node.state_notify_add("k", quiet_sink, false));
  EXPECT_EQ(quiet->calls(), 0U) << "not initial: nothing until a change";
  // The watcher is removed while its handle is still at hand, because removal needs the same
  // handle that was added.
  ASSERT_TRUE(node.state_notify_del("k", quiet_sink));
}

TEST_F(StateOverTree, CallsOnExactKeys) {
  const handler_handle h = answering("h");
  const handler_handle hook = answering("hook");
  // The global takes no reference, so the local handle must stay alive until the last call that
  // may fall back to the hook.
  g_plugin_abi_impl_missing_handler = hook.get();
  ASSERT_TRUE(node.state_callback_add("ask", h));
  EXPECT_FALSE(node.state_callback_add("ask", answering("second"))) << "the first stays";
  // Removal compares the handler as well as the key. A new handler with the same kind of answer is
  // still another object, so "ask" keeps its first one.
  EXPECT_FALSE(node.state_callback_del("ask", answering("other"))) << "not the registered one";

  struct call_case {
    const char* key;
    bool fallback;
    std::string expected;
  };
  const call_case cases[] = {
      {"ask", false, "h:ask"},
      // The library registers exact keys: a key below is not the handler's.
      {"ask.below", false, "failed: no handler"},
      // Without fallback the tree's own failure, never the program's hook.
      {"nobody", false, "failed: no handler"},
      {"nobody", true, "hook:" + root + ".nobody"},
  };
  for (const call_case& c : cases) {
    // A registered handler is told the key as the caller gave it, "ask", whereas the hook is told
    // the full path from the root, since it serves the whole program and not one node.
    EXPECT_EQ(outcome_of(node.state_callback_invoke(c.key, text_value("v"), c.fallback)),
              c.expected)
        << c.key << " fallback " << c.fallback;
  }
  ASSERT_TRUE(node.state_callback_del("ask", h));
  // Once the handler is gone, the key fails in the same way as one that never had a handler.
  EXPECT_EQ(outcome_of(node.state_callback_invoke("ask", text_value("v"), false)),
            "failed: no handler");
}

TEST_F(StateOverTree, SettingsWithoutAStoreAnswerEmpty) {
  node.state_settings_init();
  // The origin is set to something recognisable, since a lookup that finds nothing must leave the
  // caller's variable as it was.
  plugin_abi::settings_origin origin = plugin_abi::GridUser;
  EXPECT_EQ(node.state_settings_get_str("a.b"), "");
  EXPECT_EQ(node.state_settings_get("a.b", &origin).kind(), qorjson::kind_null);
  EXPECT_EQ(origin, plugin_abi::GridUser);
  EXPECT_FALSE(node.state_settings_set("a.b", text_value("x"), plugin_abi::CommandLine));
  EXPECT_FALSE(node.state_settings_erase("a.b", plugin_abi::CommandLine));
}

// The settings origins and the failure paths, through a node double.
class StateOverDouble : public ::testing::Test {
 protected:
  // The members are built in this order: the bare pointer first, then the two holders made from
  // it. Each holder takes one reference, and the fixture's handle keeps the double readable
  // whatever the accessor does.
  qor_test::node_double* tree = new qor_test::node_double;
  qor_test::node_double_handle held{tree};
  plugin::state node{tree};
};

TEST_F(StateOverDouble, SettingsOriginsCrossBothWays) {
  tree->value = text_value("stored");
  tree->text = "as text";
  tree->found = plugin_abi::CommandLine;

  // The origin works in both directions: GridUser goes in as the wanted origin, and the same
  // variable comes back as CommandLine, the origin the double reports.
  plugin_abi::settings_origin origin = plugin_abi::GridUser;
  EXPECT_EQ(*node.state_settings_get("s", &origin).c_string(), "stored");
  EXPECT_EQ(tree->calls.back().origin, plugin_abi::GridUser) << "asked for the given origin";
  EXPECT_EQ(origin, plugin_abi::CommandLine) << "told where it came from";
  // A null pointer means that the caller does not care about the origin. The accessor must then
  // supply its own variable, since the double still reports one.
  EXPECT_EQ(*node.state_settings_get("s", nullptr).c_string(), "stored");
  EXPECT_EQ(tree->calls.back().origin, plugin_abi::DefaultValue) << "no origin: any";
  EXPECT_EQ(node.state_settings_get_str("s"), "as text");
  EXPECT_EQ(tree->calls.back().origin, plugin_abi::DefaultValue);
  EXPECT_TRUE(node.state_settings_set("s", text_value("x"), plugin_abi::RunningSession));
  EXPECT_EQ(tree->calls.back().origin, plugin_abi::RunningSession);
  EXPECT_TRUE(node.state_settings_erase("s", plugin_abi::GridSession));
  EXPECT_EQ(tree->calls.back().origin, plugin_abi::GridSession);

  // The store finds nothing (2) even though it wrote into the results.
  tree->answer = 2;
  // Set again because the successful read above changed it to CommandLine. The double would write
  // that value once more, so an unchanged GridUser proves that a failed answer's results are
  // dropped.
  origin = plugin_abi::GridUser;
  EXPECT_EQ(node.state_settings_get("s", &origin).kind(), qorjson::kind_null);
  EXPECT_EQ(origin, plugin_abi::GridUser);
  EXPECT_EQ(node.state_settings_get_str("s"), "");
  EXPECT_FALSE(node.state_settings_set("s", text_value("x"), plugin_abi::RunningSession));
  EXPECT_FALSE(node.state_settings_erase("s", plugin_abi::GridSession));
}

TEST_F(StateOverDouble, EveryCallHoldsTheNodeAndGivesItBack) {
  ASSERT_EQ(tree->references(), 2);  // the fixture's handle and the accessor
  EXPECT_TRUE(node.state_set("k", text_value("v"), true));
  EXPECT_EQ(tree->calls.back().what, "set k");
  // The count is recorded inside the call: the two lasting holders and one taken for its duration.
  // That extra reference keeps the node alive should the accessor be rebound meanwhile.
  EXPECT_EQ(tree->calls.back().references, 3) << "one more for the call";
  EXPECT_TRUE(tree->calls.back().flag) << "the flag goes through unchanged";
  EXPECT_EQ(tree->references(), 2);

  // Any write or read now reports failure 1, which has to surface as false from an erase and as a
  // null value from a raw read.
  tree->answer = 1;
  EXPECT_FALSE(node.state_del("k"));
  EXPECT_EQ(node.state_get_raw("k").kind(), qorjson::kind_null);

  tree->throws = true;
  // The 7 is the double's own, distinct from the 1 of an unbound accessor, so the test can tell
  // that the exception passed through unchanged.
  EXPECT_EQ(thrown_int([&] { node.state_get_size("k"); }), 7);
  EXPECT_EQ(thrown_int([&] { node.state_callback_invoke("k", text_value("v"), true); }), 7);
  EXPECT_EQ(tree->references(), 2) << "given back when the call throws";

  tree->throws = false;
  tree->answer = 0;
  // The call itself is accepted with 0, yet the outcome is a failure, because the double puts the
  // exception into the future.
  EXPECT_EQ(outcome_of(node.state_callback_invoke("k", text_value("v"), true)), "failed: double");
  EXPECT_TRUE(tree->calls.back().flag) << "fallback goes through";
  // The handler is not expected to run. It exists because an empty handle would throw 1 before the
  // double was reached.
  const handler_handle h(new qor_test::state_handler_double(
      std::make_shared<std::atomic<int>>(0),
      [](const std::string&, const qorjson::element&, const element_fut&) { return 0; }));
  EXPECT_TRUE(node.state_callback_add("k", h));
  EXPECT_EQ(tree->calls.back().what, "manage k") << "exact keys only";
  // Adding and removing share one call of the interface, and the flag tells them apart: true adds,
  // false removes.
  EXPECT_TRUE(tree->calls.back().flag);
  EXPECT_TRUE(node.state_callback_del("k", h));
  EXPECT_FALSE(tree->calls.back().flag);
}

}  // namespace
