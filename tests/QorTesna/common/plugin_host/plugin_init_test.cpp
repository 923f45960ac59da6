/*
 * Checks the init object that plug-ins talk to: its fixed answers, counters, plug-in types,
 * translation and named callbacks, first one at a time and then from several threads. Calls answer
 * 0 for success and 1 for a refusal or failure, and the effects are read back through the state,
 * collect_counters, registered_types, reference counts and captured log lines. Callbacks of a name
 * run in the order they were registered, over a copy of the list taken when the invocation starts,
 * which is what lets them change the tables while they run. Exceptions from a plug-in's code end
 * as a logged line and the answer 1.
 */
#include "plugin_host/plugin_init_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "init_fixture.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "runtime/atomic.h"
#include "session/session.h"

namespace {

using qor_test::callback_double;
using qor_test::callback_handle;
using qor_test::take_text;
using lines = std::vector<std::string>;
using text_map = std::map<std::string, std::string>;

// Adds short forms of two calls to the shared fixture; the other helpers used below, such as
// manage, invoke and state_text, come from InitFixture.
class InitObject : public qor_test::InitFixture {
 protected:
  // The text translate_args hands over, or "failed" when it answers 1
  // without calling back.
  std::string translate_args(const std::string& source, const text_map& arguments) {
    // A marker that stays unless take_text stores something, so a failure before the callback
    // differs from one after it.
    std::string text = "not called";
    // test_translator leaves texts of the area "ctx" unchanged unless they are "fails", so the
    // rows using this helper do not depend on whether it was installed earlier in the process.
    const std::int32_t result = init->translate_args("ctx", source.c_str(),
                                                     xapi_in<text_map>(&arguments), 0, &take_text, &text);
    if (result != 0) return text == "not called" ? "failed" : "failed after " + text;
    return text;
  }
  std::int32_t register_type(const std::string& name, plugin_abi::init_ifc::create_fn create) {
    // The null is the info function: these registrations publish no versions or features.
    return init->register_plugin(name.c_str(), create, nullptr);
  }
};

// Two functions with the same body, so that a test can tell by address which registration was
// kept.
plugin_abi::session_plugin_ifc* create_a(plugin_abi::session_program_ifc*) { return nullptr; }
plugin_abi::session_plugin_ifc* create_b(plugin_abi::session_program_ifc*) { return nullptr; }

TEST_F(InitObject, FixedAnswersTheRuntimeTableAndTheRoot) {
  EXPECT_EQ(init->version(), 5);
  EXPECT_EQ(init->get_api(), static_cast<vopa_api_t*>(&host_runtime()));
  EXPECT_EQ(init->reserved_2(), 0);
  EXPECT_EQ(init->reserved_4(), 1);
  EXPECT_EQ(init->reserved_6(), 1);
  // The same root every time; the init object holds the one reference.
  plugin_abi::state_ifc* root = init->get_state();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(init->get_state(), root);
  // Still 1 after the calls to get_state above: the pointer is lent, and a caller that released it
  // would give away the init object's own reference.
  EXPECT_EQ(static_cast<plugin_abi::self_counted<plugin_abi::state_ifc>*>(root)->references(), 1);
}

TEST_F(InitObject, DumpCountersLogsTheCountersOnlyWithoutACallback) {
  // The init object keeps a counter's address and not its value, so a counter must outlive every
  // reading of it.
  vopa::atomic sessions{3};
  vopa::atomic sockets{0};
  // Registered in the reverse of name order, so the logged object also shows that the counters
  // come out sorted.
  init->register_counter("b_sockets", &sockets);
  init->register_counter("a_sessions", &sessions);
  sockets = 7;  // read when dumped, not when registered
  EXPECT_EQ(invoke("dump_counters"), 0);
  EXPECT_EQ(log.matching("callback_invoke: {"), (lines{R"(callback_invoke: {"a_sessions":3,"b_sockets":7})"}));

  callback_handle dump(new callback_double);
  ASSERT_EQ(manage("dump_counters", dump.get(), true), 0);
  // Without this the line of the first dump would still be found below and hide whether the second
  // one logged anything.
  log.clear();
  EXPECT_EQ(invoke("dump_counters", "x"), 0);
  EXPECT_EQ(dump->calls.load(), 1);
  EXPECT_EQ(log.matching("callback_invoke: "), lines{});

  // A name without callbacks does nothing.
  EXPECT_EQ(invoke("nobody.listens"), 0);
  EXPECT_EQ(log.matching("callback_invoke: "), lines{});
}

// Counters differ from types here: the later registration of a name wins and the values are not
// added up, so the result is 2 and not 1 or 3.
TEST_F(InitObject, ASecondCounterOfANameReplacesTheFirst) {
  vopa::atomic first{1};
  vopa::atomic second{2};
  init->register_counter("c", &first);
  init->register_counter("c", &second);
  EXPECT_EQ(qor_tesna::plugin_v4::collect_counters(init).to_javascript(), R"({"c":2})");
}

TEST_F(InitObject, RegisteringTypes) {
  // A null create registers no type but marks the plug-in loaded; the name
  // stays free for a type.
  EXPECT_EQ(register_type("x", nullptr), 0);
  EXPECT_EQ(state_text("config.plugins.x.status"), R"("loaded")");
  EXPECT_FALSE(qor_tesna::plugin_v4::plugin_type_registered(init, "x"));
  EXPECT_EQ(register_type("x", &create_a), 0);
  EXPECT_TRUE(qor_tesna::plugin_v4::plugin_type_registered(init, "x"));

  // A second type of a name is refused; the first stays.
  EXPECT_EQ(register_type("y", &create_b), 0);
  log.clear();
  EXPECT_EQ(register_type("x", &create_b), 1);
  EXPECT_EQ(log.matching("register_plugin: "), (lines{"register_plugin: failed to register plugin"}));
  const auto types = qor_tesna::plugin_v4::registered_types(init);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].name, "x");
  // The address shows that the refused registration with create_b did not overwrite the first one.
  EXPECT_EQ(types[0].create, &create_a);
  EXPECT_EQ(types[1].name, "y");
  // Names are compared exactly, so a different case or a trailing space makes another name.
  EXPECT_FALSE(qor_tesna::plugin_v4::plugin_type_registered(init, "X"));
  EXPECT_FALSE(qor_tesna::plugin_v4::plugin_type_registered(init, "x "));

  // A null name is refused even with a valid create function, and the list of types stays as it
  // was.
  EXPECT_EQ(init->register_plugin(nullptr, &create_a, nullptr), 1);
  EXPECT_EQ(type_names(), (lines{"x", "y"}));
}

TEST_F(InitObject, TranslateArgumentsInAscendingKeyOrder) {
  struct row {
    const char* what;
    std::string source;
    text_map arguments;
    std::string expected;
  };
  // One pass is made for each key over the text as it stands by then. From "%1%" the first pass
  // gives "%2%" and the second gives "z". From "%2%" the pass for "%1%" finds nothing, and the
  // "%1%" put in by the second pass stays because its own pass is over. An empty key has to be
  // skipped, since it would match at every position.
  const row rows[] = {
      {"each key in turn", "%2%-%1%", {{"%1%", "a"}, {"%2%", "b"}}, "b-a"},
      {"every occurrence", "%1%+%1%", {{"%1%", "a"}}, "a+a"},
      {"a value holding a later key is replaced again", "%1%", {{"%1%", "%2%"}, {"%2%", "z"}}, "z"},
      {"a value holding an earlier key stays", "%2%", {{"%1%", "z"}, {"%2%", "%1%"}}, "%1%"},
      {"no arguments", "plain", {}, "plain"},
      {"an empty key replaces nothing", "ab", {{"", "x"}}, "ab"},
  };
  for (const row& r : rows) EXPECT_EQ(translate_args(r.source, r.arguments), r.expected) << r.what;
}

TEST_F(InitObject, TranslationFailures) {
  std::string text = "not called";
  // A null source, context or callback is answered with 1 before anything is handed over, so the
  // marker is still intact after all three calls.
  EXPECT_EQ(init->translate("ctx", nullptr, 0, &take_text, &text), 1);
  EXPECT_EQ(init->translate(nullptr, "a", 0, &take_text, &text), 1);
  EXPECT_EQ(init->translate("ctx", "a", 0, nullptr, &text), 1);
  EXPECT_EQ(text, "not called");

  // The plug-in's callback lets an exception out: it stays in the host.
  auto throwing = [](void*, xapi_in<vopa::netbuf>) { throw 5; };
  // The callback ignores its first parameter, so null will do for it. The thrown int carries no
  // message, hence the NA in the logged line.
  EXPECT_EQ(init->translate("ctx", "a", 0, throwing, nullptr), 1);
  EXPECT_EQ(log.matching("translate: "), (lines{"translate: bug in common: NA line: 10"}));
}

// The session layer's translator, installed once for the process: known
// texts of the area "plugin" change, "fails" throws, others stay.
class test_translator final : public vopa::tr_callback {
 public:
  std::string translate(const std::string& area, const std::string& source) override {
    // Tested before the area, so this text throws whatever area it is asked for.
    if (source == "fails") throw std::runtime_error("no catalogue");
    // The translation keeps its placeholder, because arguments are filled in after the text has
    // been looked up.
    if (area == "plugin" && source == "%1% files") return "%1% Dateien";
    if (area == "plugin" && source == "hello") return "hallo";
    return source;
  }
  std::string language() override { return "de"; }
};

bool install_translator() {
  // Static because the session layer is given its address and may call it for the rest of the
  // process.
  static test_translator translator;
  // The static result limits this to one attempt per process; later calls return the remembered
  // answer without calling startup again.
  static const bool installed = [] {
    try {
      qor_tesna::session::startup(&translator);
      return true;
    } catch (const vopa::exception&) {
      return false;  // started earlier in this process without it
    }
  }();
  return installed;
}

TEST_F(InitObject, TranslatesThroughTheSessionTranslator) {
  if (!install_translator()) GTEST_SKIP() << "the session layer was started without the test's translator";
  std::string text;
  EXPECT_EQ(init->translate("plugin", "hello", 0, &take_text, &text), 0);
  EXPECT_EQ(text, "hallo");
  EXPECT_EQ(init->translate("other", "hello", 0, &take_text, &text), 0);
  EXPECT_EQ(text, "hello");

  const text_map count{{"%1%", "3"}};
  EXPECT_EQ(init->translate_args("plugin", "%1% files", xapi_in<text_map>(&count), 0, &take_text, &text), 0);
  // Shows the order of the steps: had "%1%" been replaced first, "3 files" would have been looked
  // up, which the translator does not know.
  EXPECT_EQ(text, "3 Dateien");

  // The marker is put back so that the check below proves that neither failing call reached
  // take_text.
  text = "not called";
  EXPECT_EQ(init->translate("plugin", "fails", 0, &take_text, &text), 1);
  EXPECT_EQ(init->translate_args("plugin", "fails", xapi_in<text_map>(&count), 0, &take_text, &text), 1);
  EXPECT_EQ(text, "not called");
}

TEST_F(InitObject, ManagingCallbacks) {
  std::vector<std::string> order;
  callback_handle first(new callback_double([&](const std::string&, const std::string&) { order.push_back("1"); }));
  callback_handle second(new callback_double([&](const std::string&, const std::string&) { order.push_back("2"); }));
  callback_handle third(new callback_double([&](const std::string&, const std::string&) { order.push_back("3"); }));

  EXPECT_EQ(manage("n", first.get(), true), 0);
  EXPECT_EQ(manage("n", first.get(), true), 1) << "twice under one name";
  EXPECT_EQ(manage("n", second.get(), true), 0);
  EXPECT_EQ(manage("n", third.get(), true), 0);
  EXPECT_EQ(manage("other", first.get(), true), 0) << "the same object under another name";
  // One reference is the handle's own, one is for "n" and one for "other"; the refused second
  // registration under "n" took none.
  EXPECT_EQ(first->references(), 3);
  EXPECT_EQ(manage("n", nullptr, true), 1);
  EXPECT_EQ(manage("unknown", first.get(), false), 1);
  // The name exists but holds only the first callback: removal needs both the name and the very
  // object registered under it.
  EXPECT_EQ(manage("other", second.get(), false), 1);

  EXPECT_EQ(invoke("n"), 0);
  EXPECT_EQ(order, (lines{"1", "2", "3"}));

  // Removing keeps the order of the others and gives the reference back.
  EXPECT_EQ(manage("n", second.get(), false), 0);
  // Only the handle's own reference is left, so the registration has given up its share and a
  // second removal finds nothing.
  EXPECT_EQ(second->references(), 1);
  EXPECT_EQ(manage("n", second.get(), false), 1);
  order.clear();
  EXPECT_EQ(invoke("n"), 0);
  EXPECT_EQ(order, (lines{"1", "3"}));

  EXPECT_EQ(log.matching("callback_manage: ").front(), "callback_manage: register n ");
  // The first unregister line belongs to the call for "unknown", which was refused, so the line is
  // logged for attempts and not only for successes.
  EXPECT_EQ(log.matching("callback_manage: unregister").front(), "callback_manage: unregister unknown ");
}

TEST_F(InitObject, TheCallbacksDataAndNameReachEachCallback) {
  std::string seen;
  // The callback is told the name as well as the data, so one object registered under several
  // names can tell them apart.
  callback_handle cb(new callback_double([&](const std::string& name, const std::string& data) {
    seen = name + "=" + data;
  }));
  ASSERT_EQ(manage("settings.changed.a.b", cb.get(), true), 0);
  EXPECT_EQ(invoke("settings.changed.a.b", "payload"), 0);
  EXPECT_EQ(seen, "settings.changed.a.b=payload");
}

TEST_F(InitObject, ACallbackMayManageAndInvokeCallbacksWhileInvoked) {
  callback_handle late(new callback_double);
  callback_handle nested(new callback_double);
  ASSERT_EQ(manage("nested", nested.get(), true), 0);
  // The lambda needs the address of the callback that contains it, which is not known yet; it is
  // filled in after construction and before the first invoke.
  callback_double* self = nullptr;
  callback_handle reentering(new callback_double([&](const std::string&, const std::string&) {
    // Removes the callback that is just running; the test's own handle keeps the object alive
    // meanwhile.
    EXPECT_EQ(manage("n", self, false), 0);
    EXPECT_EQ(invoke("nested"), 0);
    // Another thread gets the tables too: the mutex is not held here.
    std::thread other([&] { EXPECT_EQ(manage("n", late.get(), true), 0); });
    // Joining inside the callback makes the check strict: if the invocation held the mutex, the
    // other thread could not finish and the test would hang. A call from this thread alone could
    // pass with a recursive mutex.
    other.join();
  }));
  self = reentering.get();
  ASSERT_EQ(manage("n", reentering.get(), true), 0);

  EXPECT_EQ(invoke("n"), 0);
  EXPECT_EQ(reentering->calls.load(), 1);
  EXPECT_EQ(nested->calls.load(), 1);
  EXPECT_EQ(late->calls.load(), 0) << "registered after the list was copied";
  // The first invocation ran over a copy holding only the reentering callback, which took itself
  // out and had the late one added. The list is now just the late one, so its count goes to 1 and
  // the other stays at 1.
  EXPECT_EQ(invoke("n"), 0);
  EXPECT_EQ(reentering->calls.load(), 1);
  EXPECT_EQ(late->calls.load(), 1);
}

TEST_F(InitObject, ACallbackThatThrowsEndsTheInvocationWithAFailure) {
  struct row {
    const char* what;
    std::function<void()> raise;
    std::string line;
  };
  const row rows[] = {
      {"a std::exception", [] { throw std::runtime_error("broken"); }, "callback_invoke: bug in common: broken line: 11"},
      {"an int", [] { throw 7; }, "callback_invoke: bug in common: NA line: 11"},
  };
  for (const row& r : rows) {
    const std::string name = std::string("throws.") + r.what;
    callback_handle throwing(new callback_double([&](const std::string&, const std::string&) { r.raise(); }));
    // Registered behind the throwing one, so its count of 0 shows that the rest of the list is
    // skipped after an exception.
    callback_handle after(new callback_double);
    ASSERT_EQ(manage(name, throwing.get(), true), 0);
    ASSERT_EQ(manage(name, after.get(), true), 0);
    // Drops what registering has logged, and the lines of the row before, so that exactly one line
    // is expected.
    log.clear();
    EXPECT_EQ(invoke(name), 1) << r.what;
    EXPECT_EQ(after->calls.load(), 0) << r.what;
    EXPECT_EQ(log.matching("bug in common"), lines{r.line}) << r.what;
  }
}

// Threads register, invoke and unregister callbacks, types and counters
// at once; run under ThreadSanitizer.
TEST_F(InitObject, ConcurrentUse) {
  constexpr int threads = 4;
  constexpr int rounds = 200;
  std::vector<callback_handle> callbacks;
  // Each thread has a callback object of its own, because registering the same object twice under
  // "shared" would be refused.
  for (int t = 0; t < threads; ++t) callbacks.emplace_back(new callback_double);
  // Given its full size before the threads start and never resized, so the addresses handed to
  // register_counter stay valid.
  std::vector<vopa::atomic> counters(threads);
  std::atomic<int> contested_won{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string mine = "own." + std::to_string(t);
      for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(manage("shared", callbacks[t].get(), true), 0);
        EXPECT_EQ(manage(mine, callbacks[t].get(), true), 0);
        // This also runs whatever callbacks the other threads have under "shared" at that moment,
        // so a callback's count can exceed its own thread's calls.
        EXPECT_EQ(invoke("shared"), 0);
        EXPECT_EQ(invoke(mine), 0);
        EXPECT_EQ(manage("shared", callbacks[t].get(), false), 0);
        EXPECT_EQ(manage(mine, callbacks[t].get(), false), 0);
        counters[t].fetch_add(1);
        // Repeated in every round under the same name, which replaces the entry while other
        // threads may be reading the counters.
        init->register_counter(mine.c_str(), &counters[t]);
        qor_tesna::plugin_v4::collect_counters(init);
      }
      EXPECT_EQ(init->register_plugin(mine.c_str(), &create_a, nullptr), 0);
      // All the threads try for this one name; the first to arrive gets 0 and the others are
      // refused with 1.
      if (init->register_plugin("contested", &create_b, nullptr) == 0) contested_won.fetch_add(1);
    });
  }
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    // With the threads joined, nothing may still hold a callback: neither a registration nor a
    // list copied for an invocation.
    EXPECT_EQ(callbacks[t]->references(), 1);
    // Its own name each time, and the shared name at least.
    EXPECT_GE(callbacks[t]->calls.load(), 2 * rounds);
  }
  EXPECT_EQ(contested_won.load(), 1);
  const lines names = type_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "contested"), 1);
  // Four names of the threads' own and the contested one make five types.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(threads + 1));
  // The 200 registrations of each thread all used one name, so four counters remain.
  EXPECT_EQ(qor_tesna::plugin_v4::collect_counters(init).c_object()->size(), static_cast<std::size_t>(threads));
}

}  // namespace
