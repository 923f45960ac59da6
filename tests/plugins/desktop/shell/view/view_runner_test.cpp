// The view runner's life and what it publishes: its node from creation to
// destruction, the start in the socket's node, the decoder's reports, the
// frames it asks the host for and the end of the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "tls/log_capture.h"
#include "view_fixture.h"

namespace {

using shell_test::ViewFixture;

class ViewRunner : public ViewFixture {};

TEST_F(ViewRunner, LivesFromCreatedThroughStartToDeleted) {
  make();
  // Creation alone fills the view's own node; the socket's node learns of the view only at the
  // start.
  EXPECT_EQ(value("state"), "\"created\"");
  EXPECT_EQ(value("type"), "\"view\"");
  // The decoder's first reports, made while it is created.
  EXPECT_EQ(value("unicode"), "{\"clipboard\":0,\"enabled\":1,\"keyboard\":0}");
  EXPECT_EQ(value("black"), "0");
  EXPECT_EQ(value("desktop_driver"), "\"auto\"");
  EXPECT_EQ(context_value("active_view"), "") << "not counted before the start";
  EXPECT_EQ(context_value("last"), "");

  // The start enters the runner's name as the socket's "last", counts it in "active_view" and
  // reports a viewing activity. All three are read at once, so they must be done when start
  // returns.
  runner_sink->start();
  EXPECT_EQ(context_value("last"), "\"" + name + "\"");
  EXPECT_EQ(context_value("active_view"), "1");
  ASSERT_FALSE(program->activities().empty());
  EXPECT_TRUE(program->activities().back().viewing);
  EXPECT_FALSE(program->activities().back().control);

  // Afterwards the count reads "0"; it does not go back to being absent as it was before the
  // start.
  end();
  // The runner's last steps after "deleted" run on the decoder's thread.
  EXPECT_TRUE(qor_test::wait_until(
      [&] { return context_value("active_view") == "0" && !program->activities().back().viewing; }, limit))
      << context_value("active_view");
  // Ending the runner must close the transport exactly once.
  EXPECT_EQ(stream->closes(), 1);
}

TEST_F(ViewRunner, RunnersAreNumberedOneAfterAnother) {
  make();
  // Copied now, because the runner is gone after end(). The next number is compared with this one
  // and not with a constant, since earlier tests in the process may have used up numbers.
  const int first = runner->number();
  EXPECT_EQ(name, "view.id_" + std::to_string(first));
  end();
  make();
  EXPECT_EQ(runner->number(), first + 1);
}

// The viewer may control the peer only when the user's setting says so; the
// decoder reports what it was told.
struct control_row {
  const char* name;
  const char* setting;  // nullptr: unset
  const char* control_view;
};

void PrintTo(const control_row& row, std::ostream* os) { *os << row.name; }

class ViewControlSetting : public ViewFixture, public testing::WithParamInterface<control_row> {};

// Only the exact text "true" grants control; "TRUE" counts as no, like an unset setting.
INSTANTIATE_TEST_SUITE_P(Settings, ViewControlSetting,
                         testing::Values(control_row{"true", "true", "1"}, control_row{"false", "false", "0"},
                                         control_row{"unset", nullptr, "0"}, control_row{"upper_case", "TRUE", "0"}),
                         [](const testing::TestParamInfo<control_row>& info) { return std::string(info.param.name); });

TEST_P(ViewControlSetting, DecidesWhetherTheViewerControls) {
  // The setting must be in place before make(), as the decoder is told at creation whether it may
  // control.
  if (GetParam().setting) set_setting("desktop.view_control", GetParam().setting);
  make();
  EXPECT_TRUE(wait_value("control_view", GetParam().control_view)) << value("control_view");
}

// The test plays the decoder and calls the runner's report methods directly; each value is
// expected in the node as soon as the calls are done.
TEST_F(ViewRunner, DecoderReportsBecomeValues) {
  make();
  // The area is given as x, y, width, height. The JSON text lists its keys alphabetically, so the
  // same numbers appear there as h, w, x, y.
  runner->set_visible_area({10, 20, 300, 200});
  runner->set_framebuffer_size({1024, 768});
  runner->set_black_screen(true);
  runner->set_desktop_driver(6);
  runner->set_server_name("customer");
  runner->set_keyboard_flags(false, true, true);
  runner->set_clipboard_enabled(false);
  runner->set_control_enabled(false);
  EXPECT_EQ(value("focus"), "{\"h\":200,\"w\":300,\"x\":10,\"y\":20}");
  EXPECT_EQ(value("width"), "1024");
  EXPECT_EQ(value("height"), "768");
  // No start() was called: the reports alone take the state from "created" to "running".
  EXPECT_EQ(value("state"), "\"running\"");
  EXPECT_EQ(value("black"), "1");
  EXPECT_EQ(value("desktop_driver"), "\"stream\"");
  EXPECT_EQ(value("server_name"), "\"customer\"");
  EXPECT_EQ(value("unicode"), "{\"clipboard\":1,\"enabled\":0,\"keyboard\":1}");
  EXPECT_EQ(value("clipboard"), "0");
  EXPECT_EQ(value("control_view"), "0");
  runner->set_desktop_driver(42);
  // The expected text is a pair of quotes, a value that is present but empty. An absent value
  // would read as nothing at all, and the earlier "stream" must not remain.
  EXPECT_EQ(value("desktop_driver"), "\"\"") << "an unknown driver has no name";
}

// Frame names are the runner's number, the frame index and a serial counted
// over every allocation; frame 0 from the host is the "image".
TEST_F(ViewRunner, FramesAreNamedAndDescribed) {
  // For a runner numbered 5 the four allocations below are named 5_0_1, 5_0_2, 5_1_3 and 5_0_4.
  make();
  const std::string n = std::to_string(runner->number());
  const auto first = runner->alloc_frame({640, 480}, 0, nullptr);
  EXPECT_TRUE(first);
  EXPECT_EQ(value("image"), "{\"height\":480,\"id\":0,\"path\":\"" + n + "_0_1\",\"width\":640}");
  runner->alloc_frame({800, 600}, 0, nullptr);
  EXPECT_EQ(value("image"), "{\"height\":600,\"id\":0,\"path\":\"" + n + "_0_2\",\"width\":800}");
  // The serial runs on across frame indexes, so frame 1 gets 3 and not 1. Its descriptor goes
  // under a key with the index, and "image" is left alone.
  runner->alloc_frame({800, 600}, 1, nullptr);
  EXPECT_EQ(value("image_1"), "{\"height\":600,\"id\":1,\"path\":\"" + n + "_1_3\",\"width\":800}");
  EXPECT_EQ(value("image_0"), "");

  // No frame from the host: the descriptor goes under "image_0" and the
  // decoder gets the empty handle.
  program->give_frames = false;
  // The refused allocation still uses up serial 4, and "image" goes on describing 0_2, the last
  // frame 0 the host really gave.
  EXPECT_FALSE(runner->alloc_frame({800, 600}, 0, nullptr));
  EXPECT_EQ(value("image_0"), "{\"height\":600,\"id\":0,\"path\":\"" + n + "_0_4\",\"width\":800}");
  EXPECT_EQ(value("image"), "{\"height\":600,\"id\":0,\"path\":\"" + n + "_0_2\",\"width\":800}");
  // The host was asked for all four names, the refused one included.
  EXPECT_EQ(program->frame_names(),
            (std::vector<std::string>{n + "_0_1", n + "_0_2", n + "_1_3", n + "_0_4"}));
}

TEST_F(ViewRunner, TheSecondRunnersFirstFrameIsItsOwn) {
  make();
  end();
  make();
  const std::string n = std::to_string(runner->number());
  runner->alloc_frame({16, 16}, 0, nullptr);
  // The runner's number leads the name, so two runners never share a frame name even when index
  // and serial are equal: 5_0_1 and 6_0_1.
  EXPECT_EQ(program->frame_names().back(), n + "_0_1");
}

TEST_F(ViewRunner, TheStreamsBytesGoBothWays) {
  make();
  runner->send(vopa::netbuf::from_string("to peer"));
  runner->record(vopa::netbuf::from_string("to recording"));
  // Bytes to send and bytes to record stay apart: each arrives only at its own end of the
  // transport.
  EXPECT_EQ(stream->sent(), "to peer");
  EXPECT_EQ(stream->recorded(), "to recording");
}

TEST_F(ViewRunner, AfterTheStreamEndedTheRunnerRefusesWork) {
  make();
  // This reference keeps the runner alive past the end of its stream; the raw pointer below is
  // valid only as long as it is held.
  const vopa::refc_obj<desktop::sink> kept = runner_sink;
  desktop::view_runner* const kept_runner = runner;
  runner_sink->stop();
  // The stream ends after stop() has returned, so the close is awaited; the refusals below hold
  // only from then on.
  ASSERT_TRUE(qor_test::wait_until([&] { return stream->closes() == 1; }, limit));
  EXPECT_EQ(call("stop", qorjson::element()), "failed: no handler") << "the option keys are withdrawn";
  EXPECT_THROW(kept_runner->send(vopa::netbuf::from_string("late")), vopa::exception);
  EXPECT_THROW(kept->received(vopa::netbuf::from_string("late")), vopa::exception);
  EXPECT_THROW(kept->stop(), vopa::exception);
  // Unlike send, received and stop, a repeated close does not throw, and it does not close the
  // transport again.
  kept_runner->close();  // again: nothing left to do
  EXPECT_EQ(stream->closes(), 1);
  // The state turns to "deleted" when the runner itself goes, not when its stream ends, and the
  // reference above still holds it.
  EXPECT_EQ(value("state"), "\"created\"") << "still held here";
}

TEST_F(ViewRunner, TheOptionStopEndsTheStream) {
  make();
  EXPECT_EQ(call("stop", qorjson::element()), "null");
  // The option answers before the stream is down, hence the wait.
  EXPECT_TRUE(qor_test::wait_until([&] { return stream->closes() == 1; }, limit));
}

TEST_F(ViewRunner, FullscreenEventCallsTheSocketsHandler) {
  log_capture log;
  make();
  struct fullscreen_handler final : plugin_abi::self_counted<plugin_abi::state_callback_ifc> {
    std::atomic<int> calls{0};
    std::int32_t state_callback(xapi_in<std::string>, xapi_in<qorjson::element> value,
                                const xapi_fut<qorjson::element>& result) override {
      // Only calls with a null value count, so the single call expected below also proves what the
      // handler was given.
      if (value.make().kind() == qorjson::kind_null) calls.fetch_add(1);
      // The caller holds the other end of this future, so the handler has to answer even though it
      // has nothing to tell.
      result.set(qorjson::element());
      return 0;
    }
  };
  // The concrete type is kept to read the counter; the interface reference to the same object is
  // what gets registered and later removed.
  vopa_abi::refc_obj<fullscreen_handler> handler(new fullscreen_handler);
  const vopa_abi::refc_obj<plugin_abi::state_callback_ifc> as_handler(handler.get());
  ASSERT_TRUE(context->state_callback_add("fullscreen_event", as_handler));
  runner->fullscreen_event();
  // Read without waiting: the handler must have run by the time fullscreen_event returns.
  EXPECT_EQ(handler->calls.load(), 1);
  EXPECT_EQ(log.matching("invoking fullscreen event handler").size(), 1u);
  context->state_callback_del("fullscreen_event", as_handler);
}

}  // namespace
