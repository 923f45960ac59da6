// The handler proxy: a state call for the "talk" plug-in before it runs is
// delayed and answered by the plug-in once it has started, refused when the
// session does not allow the plug-in, and given up after 60 s of the
// relative clock or when the session lets its plug-ins go.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "host_hooks/host_hooks.h"
#include "plugin_state/state_callback_proxy.h"
#include "probe_values.h"
#include "program_fixture.h"
#include "runtime/scheduler_probes.h"
#include "support/wait_until.h"

namespace {

using namespace program_test;
using probe_values::outcome;
using probe_values::string_element;

const char* const waited_for[] = {"talk", nullptr};

// The "talk" plug-in's own handler of "talk.say".
class talk_handler final : public plugin::state_callback_proxy {
 public:
  talk_handler() : plugin::state_callback_proxy(vopa::executor{}) {}
  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }
  qorjson::element handle_callback(const std::string&, const qorjson::element& value) override {
    std::string said;
    qorjson::simplify(&value, said);
    return string_element("talk heard " + said);
  }
};

// Registers its handler on the session's node when initialised.
class talk_plugin final : public plugin_abi::self_counted<plugin_abi::session_plugin_ifc> {
 public:
  explicit talk_plugin(plugin_abi::session_program_ifc* program) : m_program(program) {}
  std::int32_t version() override { return interface_version; }
  std::int32_t shutdown() override {
    if (m_handler) m_handler->state_callback_clear();
    m_handler = {};
    m_program = {};
    return 0;
  }
  std::int32_t init() override {
    if (m_handler) return 0;
    m_handler = vopa::refc_obj<talk_handler>(new talk_handler);
    const std::string root;
    m_handler->proxy_state.state_init(m_program->get_state(xapi_in<std::string>(&root)));
    m_handler->state_callback_add("talk.say");
    return 0;
  }
  std::int32_t set_remote_version(std::int32_t) override { return 1; }
  plugin_abi::socket_sink* create_socket(plugin_abi::socket_trans*) override { return nullptr; }
  std::int32_t start() override { return 0; }

 private:
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> m_program;
  vopa::refc_obj<talk_handler> m_handler;
};

plugin_abi::session_plugin_ifc* create_talk(plugin_abi::session_program_ifc* program) {
  return new talk_plugin(program);
}

class HandlerProxy : public ProgramFixture {
 protected:
  HandlerProxy() {
    plugin_abi::g_not_running_handlers = waited_for;
    static std::once_flag once;
    std::call_once(once, [] { plugin_abi::g_init_ifc->register_plugin("talk", &create_talk, nullptr); });
  }
  ~HandlerProxy() override { plugin_abi::g_not_running_handlers = nullptr; }

  // A program interface with its proxy registered; allowed puts "talk" into
  // the app_run table as the server's list would.
  program_ref proxied(bool allowed) {
    const program_ref p = program();
    p->register_handler_proxy();
    if (allowed) p->app_run["talk"] = false;
    return p;
  }
  static vopa::fut<qorjson::element> say(const program_ref& p, const std::string& text) {
    return p->session_state.state_callback_invoke("talk.say", string_element(text), false);
  }
  static bool settles(const vopa::fut<qorjson::element>& f) {
    return qor_test::wait_until([&] { return outcome(f) != "pending"; }, std::chrono::seconds(60));
  }
};

TEST_F(HandlerProxy, DelayedUntilThePluginRunsThenAnswered) {
  const program_ref p = proxied(true);
  const auto first = say(p, "one");
  const auto second = say(p, "two");
  EXPECT_EQ(outcome(first), "pending");
  EXPECT_EQ(outcome(second), "pending");
  EXPECT_TRUE(p->app_run_wanted("talk")) << "asked for";
  EXPECT_EQ(run(), 1) << "one loading pass for both calls";

  p->plugin_init();
  ASSERT_TRUE(settles(first));
  ASSERT_TRUE(settles(second));
  EXPECT_EQ(outcome(first), "value \"talk heard one\"");
  EXPECT_EQ(outcome(second), "value \"talk heard two\"");
  // Once the plug-in runs, its own handler answers at once.
  const auto later = say(p, "three");
  ASSERT_TRUE(settles(later));
  EXPECT_EQ(outcome(later), "value \"talk heard three\"");
}

TEST_F(HandlerProxy, RefusedWhenTheSessionDoesNotAllowThePlugin) {
  const program_ref p = proxied(false);
  const auto refused = say(p, "one");
  EXPECT_EQ(outcome(refused), "failed no handler");
  EXPECT_FALSE(p->has_app_run("talk")) << "not asked for";
  EXPECT_EQ(run(), 0);
  // The refusal stays for the name: a later call fails the same way at once.
  p->app_run["talk"] = false;
  const auto later = say(p, "two");
  ASSERT_TRUE(settles(later));
  EXPECT_EQ(outcome(later), "failed plugin not allowed");
}

// One timer, started by the first delayed call: a call made 30 s later
// fails with it at 60 s, not 30 s after its own start.
TEST_F(HandlerProxy, GivesUpSixtySecondsAfterTheFirstDelayedCall) {
  const long long start = 20'000'000;
  sched_test::driven_clock clock(start);
  const program_ref p = proxied(true);
  const auto first = say(p, "one");
  clock.set(start + 30'000);
  const auto second = say(p, "two");
  clock.set(start + 59'999);
  EXPECT_EQ(outcome(first), "pending");
  EXPECT_EQ(outcome(second), "pending");
  clock.set(start + 60'000);
  ASSERT_TRUE(settles(first));
  ASSERT_TRUE(settles(second));
  EXPECT_EQ(outcome(first), "failed timeout in loading");
  EXPECT_EQ(outcome(second), "failed timeout in loading");
  EXPECT_EQ(run(), 1);
  // A plug-in that starts after the time-out does not revive the calls.
  const auto late = say(p, "three");
  ASSERT_TRUE(settles(late));
  EXPECT_EQ(outcome(late), "failed timeout in loading");
}

TEST_F(HandlerProxy, ClearingFailsWaitingCallsAndRefusesNewOnes) {
  const program_ref p = proxied(true);
  const auto waiting = say(p, "one");
  p->clear();
  ASSERT_TRUE(settles(waiting));
  EXPECT_EQ(outcome(waiting), "failed closing");
  // The proxy is withdrawn with the clearing; a call the tree still hands
  // to it is refused.
  const std::string key = "talk.say";
  const qorjson::element value = string_element("two");
  vopa::fut<qorjson::element> direct;
  const xapi_fut<qorjson::element> view(&direct);
  EXPECT_EQ(p->state_callback(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value), view), 0);
  EXPECT_EQ(outcome(direct), "failed no handler");
}

}  // namespace
