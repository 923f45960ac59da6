// Qt mouse events to the decoder's pointer events: buttons, the two release
// forms, wheel clicks and the whiteboard modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_log_lines.h"
#include "decoder/input_fake_target.h"
#include "decoder/qt_keys.h"

namespace {

using jorm_test::proxy_under_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace qt = jorm::qt;

// One call to proxy_under_test::mouse, with the fields in argument order. type is a Qt event
// number or one of the host's control codes. value holds Qt button bits for button events and the
// delta for Wheel, where a negative delta is kept as its unsigned 32-bit pattern, so -240 is
// stored as 4294967056.
struct mouse_step {
  std::int32_t type;
  vopa_abi::Point point;
  std::uint32_t value;
};

// All steps of a case run in order on one proxy, so held buttons, the last position and a mode set
// by a control code carry over to later steps. sent is the complete expected output: an empty list
// means that nothing at all may be sent.
struct pointer_case {
  const char* name;
  std::vector<mouse_step> steps;
  std::vector<std::string> sent;
};

class PointerMapping : public ::testing::TestWithParam<pointer_case> {};

TEST_P(PointerMapping, SendsThesePointerEvents) {
  const pointer_case& c = GetParam();
  proxy_under_test t;
  for (const mouse_step& s : c.steps) t.mouse(s.type, s.point, s.value);
  // The output is taken once, after the last step, and compared by count and order, so a surplus
  // event fails a case just as a missing one does.
  EXPECT_THAT(t.target->take(), ElementsAreArray(c.sent));
}

using vopa_abi::DoubleClicked;
using vopa_abi::PositionChanged;
using vopa_abi::Pressed;
using vopa_abi::Released;
using vopa_abi::Wheel;

// m is the sent mask in hex. Left is 1, middle 2 and right 4, while Qt numbers right 2 and middle
// 4, so the bits must be translated and not copied. A wheel click is a press and a release of 8
// (up) or 10 (down) over the held buttons: left held gives 11, then 1. Deltas round up to whole
// clicks of 120, so 1 gives one click and 121 gives two. Free-hand drawing adds 20, making a left
// press 21 and an upward click 29; stamp adds a0; erase sends 40 plus the held left button, 41.
const pointer_case pointer_cases[] = {
    {"left_click",
     {{Pressed, {10, 20}, qt::LeftButton}, {Released, {11, 21}, qt::LeftButton}},
     {"ptr 10,20 m=1", "ptr 11,21 m=0"}},
    {"middle_and_right_bits",
     {{Pressed, {1, 1}, qt::MiddleButton},
      {Pressed, {1, 1}, qt::RightButton},
      {Released, {1, 1}, qt::MiddleButton},
      {Released, {1, 1}, qt::RightButton}},
     {"ptr 1,1 m=2", "ptr 1,1 m=6", "ptr 1,1 m=4", "ptr 1,1 m=0"}},
    {"double_click_presses",
     {{DoubleClicked, {3, 4}, qt::LeftButton}, {PositionChanged, {5, 6}, 0}},
     {"ptr 3,4 m=1", "ptr 5,6 m=1"}},
    // Wheel clicks go to the last pointer position, not the wheel's own.
    {"wheel_minus_240_two_clicks_down",
     {{PositionChanged, {7, 8}, 0}, {Wheel, {99, 99}, static_cast<std::uint32_t>(-240)}},
     {"ptr 7,8 m=0", "ptr 7,8 m=10", "ptr 7,8 m=0", "ptr 7,8 m=10", "ptr 7,8 m=0"}},
    {"wheel_120_one_click_up", {{Wheel, {0, 0}, 120}}, {"ptr 0,0 m=8", "ptr 0,0 m=0"}},
    {"wheel_121_two_clicks",
     {{Wheel, {0, 0}, 121}},
     {"ptr 0,0 m=8", "ptr 0,0 m=0", "ptr 0,0 m=8", "ptr 0,0 m=0"}},
    {"wheel_small_delta_one_click", {{Wheel, {0, 0}, 1}}, {"ptr 0,0 m=8", "ptr 0,0 m=0"}},
    {"wheel_zero_nothing", {{Wheel, {0, 0}, 0}}, {}},
    {"wheel_keeps_held_button",
     {{Pressed, {2, 2}, qt::LeftButton}, {Wheel, {0, 0}, static_cast<std::uint32_t>(-120)}},
     {"ptr 2,2 m=1", "ptr 2,2 m=11", "ptr 2,2 m=1"}},
    // In held-buttons mode Released carries the buttons still held.
    {"held_mode_release_zero_releases_all",
     {{vopa_abi::IoctlReleaseMouseButtonEQZero, {0, 0}, 0},
      {Pressed, {1, 2}, qt::LeftButton | qt::RightButton | qt::MiddleButton},
      {Released, {1, 2}, 0}},
     {"ptr 1,2 m=7", "ptr 1,2 m=0"}},
    {"held_mode_release_keeps_named",
     {{vopa_abi::IoctlReleaseMouseButtonEQZero, {0, 0}, 0},
      {Pressed, {1, 2}, qt::LeftButton | qt::RightButton},
      {Released, {1, 2}, qt::RightButton}},
     {"ptr 1,2 m=5", "ptr 1,2 m=4"}},
    {"normal_mode_release_zero_keeps_all",
     {{Pressed, {1, 2}, qt::LeftButton}, {Released, {1, 2}, 0}},
     {"ptr 1,2 m=1", "ptr 1,2 m=1"}},
    // Whiteboard modes add their bits to every Qt pointer event.
    {"free_hand_drawing",
     {{vopa_abi::IoctlWhiteBoardDrawFreeHand, {0, 0}, 0},
      {Pressed, {4, 4}, qt::LeftButton},
      {PositionChanged, {5, 5}, 0},
      {Wheel, {0, 0}, 120},
      {vopa_abi::IoctlWhiteBoardClearFlags, {0, 0}, 0},
      {Released, {6, 6}, qt::LeftButton}},
     {"ptr 4,4 m=21", "ptr 5,5 m=21", "ptr 5,5 m=29", "ptr 5,5 m=21", "ptr 6,6 m=0"}},
    {"stamp", {{vopa_abi::IoctlWhiteBoardStamp, {0, 0}, 0}, {PositionChanged, {1, 1}, 0}},
     {"ptr 1,1 m=a0"}},
    // Erase is one event at the last point, without the mode's bits.
    {"erase",
     {{vopa_abi::IoctlWhiteBoardStamp, {0, 0}, 0},
      {Pressed, {9, 9}, qt::LeftButton},
      {vopa_abi::IoctlWhiteBoardErase, {0, 0}, 0}},
     {"ptr 9,9 m=a1", "ptr 9,9 m=41"}},
    {"unknown_type_nothing", {{6, {1, 1}, 1}, {1201 + 100, {1, 1}, 1}}, {}},
};

// The case name becomes part of the test's name, and GoogleTest accepts only letters, digits and
// underscores there and wants each name to be unique in the suite.
INSTANTIATE_TEST_SUITE_P(Cases, PointerMapping, ::testing::ValuesIn(pointer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PointerEvents, UnknownTypesAreLogged) {
  // Set up before the proxy, so that it is already capturing when the unknown type is reported.
  jorm_test::log_lines log;
  proxy_under_test t;
  t.mouse(42, {0, 0}, 0);
  EXPECT_THAT(log.written(), Contains("mouse_qt: unknown type 42"));
}

TEST(PointerEvents, ControlCodesReadNoPosition) {
  // The host sends IoctlReleaseMouseButtonEQZero with a 4-byte zero; a move
  // without a position keeps the last one.
  proxy_under_test t;
  // Only four bytes are readable behind this pointer, less than a Point of two coordinates needs,
  // so a control code that read a position would run past the variable.
  const std::int32_t four_bytes = 0;
  // Gives the proxy a last position, which the move without one must repeat: both moves send 3,3.
  t.mouse(PositionChanged, {3, 3}, 0);
  t.proxy->pointer_ext(vopa_abi::IoctlReleaseMouseButtonEQZero, &four_bytes, 0);
  t.proxy->pointer_ext(PositionChanged, nullptr, 0);
  EXPECT_THAT(t.target->take(), ElementsAre("ptr 3,3 m=0", "ptr 3,3 m=0"));
}

TEST(PointerEvents, PointerCallsPassMaskAndPointUnchanged) {
  proxy_under_test t;
  // A negative coordinate and one beyond 16 bits show that this call neither clamps nor narrows
  // the point. The mask is already in the sent form, so it gets no button translation and no mode
  // bits.
  t.proxy->pointer({-5, 70000}, 0xa1);
  EXPECT_THAT(t.target->take(), ElementsAre("ptr -5,70000 m=a1"));
}

}  // namespace
