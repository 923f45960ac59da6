// Keys held on the remote side are released when the view loses focus or
// hides, before a special sequence, and when the decoder detaches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "decoder/input_fake_target.h"
#include "decoder/qt_keys.h"

namespace {

using jorm_test::proxy_under_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace qt = jorm::qt;

// Shift held, "x" held as a keysym, "a" pressed as a Unicode character.
void hold_keys(proxy_under_test& t) {
  t.target->unicode = false;
  t.press(qt::Key_Shift, qt::ShiftModifier);
  t.press(0x58, qt::ShiftModifier, "X");
  t.target->unicode = true;
  t.press(qt::Key_A, qt::ShiftModifier, "A");
  ASSERT_THAT(t.target->take(), ElementsAre("sym+ffe1", "sym+58", "uni+41"));
}

TEST(HeldKeys, FocusLossReleasesThemAndTheirLaterReleasesSendNothing) {
  proxy_under_test t;
  hold_keys(t);
  t.proxy->set_focus(false);
  EXPECT_THAT(t.target->take(), ElementsAre("sym-58", "sym-ffe1"));

  t.release(0x58, qt::ShiftModifier, "X");
  t.release(qt::Key_A, qt::ShiftModifier, "A");
  t.release(qt::Key_Shift, 0);
  EXPECT_THAT(t.target->take(), IsEmpty());
}

TEST(HeldKeys, FocusGainAndASecondFocusLossSendNothing) {
  proxy_under_test t;
  hold_keys(t);
  t.proxy->set_focus(true);
  EXPECT_THAT(t.target->take(), IsEmpty());
  t.proxy->set_focus(false);
  t.proxy->set_focus(false);
  EXPECT_THAT(t.target->take(), ElementsAre("sym-58", "sym-ffe1"));
}

TEST(HeldKeys, HidingReleasesThemBeforeTheDecoderHearsOfIt) {
  proxy_under_test t;
  hold_keys(t);
  t.proxy->set_visible(false);
  t.proxy->set_visible(true);
  EXPECT_THAT(t.target->take(), ElementsAre("sym-58", "sym-ffe1", "visible 0", "visible 1"));
}

TEST(HeldKeys, KeysAreReleasedInKeyOrderThenModifiersInKeysymOrder) {
  proxy_under_test t(jorm::linux_keyboard(), false);
  t.press(qt::Key_Control, qt::ControlModifier);
  t.press(qt::Key_Shift, qt::ControlModifier | qt::ShiftModifier);
  t.press(qt::Key_Left, qt::ControlModifier | qt::ShiftModifier);
  t.press(0x42, qt::ControlModifier | qt::ShiftModifier, "\x02");
  t.target->take();
  t.proxy->set_focus(false);
  // 0x42 before Key_Left (0x01000012); Shift_L 0xffe1 before Control_L 0xffe3.
  EXPECT_THAT(t.target->take(), ElementsAre("sym-42", "sym-ff51", "sym-ffe1", "sym-ffe3"));
}

TEST(Detach, ReleasesHeldKeysHidesAndDropsTheDecoder) {
  proxy_under_test t;
  hold_keys(t);
  std::weak_ptr<jorm_test::fake_input_target> decoder_side = t.target;
  const std::shared_ptr<jorm_test::fake_input_target> kept = t.target;
  t.target.reset();

  t.proxy->detach();
  EXPECT_THAT(kept->take(), ElementsAre("sym-58", "sym-ffe1", "visible 0"));
  EXPECT_EQ(kept.use_count(), 1);  // the proxy let go of it

  // After detach nothing reaches the stream.
  t.target = kept;
  t.press(0x42, 0, "b");
  t.mouse(vopa_abi::Pressed, {5, 5}, qt::LeftButton);
  t.proxy->pointer({1, 1}, 1);
  t.proxy->key(0x61, 3);
  t.proxy->key_sequence(vopa_abi::IoctlKeySeqCAD);
  t.proxy->set_visible(true);
  t.proxy->detach();
  EXPECT_THAT(kept->take(), IsEmpty());
}

TEST(Detach, TheLastHostReferenceDestroysTheProxy) {
  auto target = std::make_shared<jorm_test::fake_input_target>();
  {
    vopa_abi::refc_obj<jorm::input_proxy_qt> proxy(jorm::input_proxy_qt::create(target));
    EXPECT_EQ(target.use_count(), 2);
    vopa_abi::refc_obj<vopa_abi::input_event_ifc> frame_copy(proxy.get());
    EXPECT_EQ(proxy->references(), 2);
  }
  EXPECT_EQ(target.use_count(), 1);
}

// The decoder detaches from its own thread while the GUI thread types: each
// key event is handled whole before or after the detach, so no key is left
// down on the remote side and nothing is sent after the detach.
TEST(Detach, FromTheDecoderThreadMeetsKeyEventsWhole) {
  proxy_under_test t(jorm::linux_keyboard(), false);
  std::atomic<int> typed{0};
  std::thread gui([&] {
    for (int i = 0; i < 2000; ++i) {
      t.press(qt::Key_Shift, qt::ShiftModifier);
      t.press(0x58, qt::ShiftModifier, "X");
      t.release(0x58, qt::ShiftModifier, "X");
      t.press(qt::Key_Left, qt::ShiftModifier);
      t.release(qt::Key_Shift, 0);
      t.release(qt::Key_Left, 0);
      typed.fetch_add(1);
    }
  });
  std::thread decoder_thread([&] {
    while (typed.load() < 100) std::this_thread::yield();
    t.proxy->detach();
  });
  decoder_thread.join();
  gui.join();
  const std::vector<std::string> sent = t.target->take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "visible 0");
  EXPECT_THAT(jorm_test::held_keysyms(sent), IsEmpty());
}

}  // namespace
