// The GUI action handler over the codec's monitor list: the names in the
// list's order, null for no monitors, a failing list or any other key; its
// counter while it lives.
#include "entry/basic_gui_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/exception.h"
#include "drivers/driver_factories.h"
#include "runtime/refc_obj.h"

namespace {

// Gives the handler a monitor source for each row and compares its answer as JSON text. The source
// is global to the process: each row replaces it, and the test clears it at the end. The counter
// test needs no source, only the handler's lifetime.
struct row {
  const char* name;
  std::vector<jorm::monitor> monitors;
  bool fails;
  const char* key;
  const char* answer;
};

TEST(BasicGuiActions, AnswersTheMonitorNamesInOrderAndNullOtherwise) {
  const row rows[] = {
      {"two displays", {{"monitor:0", 0, 0, 960, 1080}, {"monitor:1", 960, 0, 960, 1080}}, false, "monitors",
       R"(["monitor:0","monitor:1"])"},
      {"order kept", {{"b", 0, 0, 1, 1}, {"a", 1, 0, 1, 1}, {"c", 2, 0, 1, 1}}, false, "monitors", R"(["b","a","c"])"},
      {"no display", {}, false, "monitors", "null"},
      {"list fails", {{"monitor:0", 0, 0, 1, 1}}, true, "monitors", "null"},
      {"other key", {{"monitor:0", 0, 0, 1, 1}}, false, "monitor", "null"},
      {"empty key", {{"monitor:0", 0, 0, 1, 1}}, false, "", "null"},
  };
  const vopa::refc_obj<desktop::basic_gui_actions> actions(new desktop::basic_gui_actions);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    jorm::set_monitor_source([&r](std::vector<jorm::monitor>& out) {
      // Thrown although the row has a monitor, so the null answer can come only from the failure,
      // which must not leave the handler.
      if (r.fails) throw vopa::exception("no display");
      out = r.monitors;
    });
    qorjson::element value;
    value.make_string() = "ignored";
    EXPECT_EQ(actions->handle_callback(r.key, value).to_javascript(), r.answer);
  }
  // The source refers to a row on this test's stack, so it must not outlive the test.
  jorm::set_monitor_source({});
}

TEST(BasicGuiActions, IsCountedWhileItLives) {
  // Measured against the value found, as other handlers in the process would count too.
  const std::int32_t before = desktop::counters().actions_count.load();
  {
    const vopa::refc_obj<desktop::basic_gui_actions> actions(new desktop::basic_gui_actions);
    EXPECT_EQ(desktop::counters().actions_count.load(), before + 1);
  }
  EXPECT_EQ(desktop::counters().actions_count.load(), before);
}

}  // namespace
