// The input proxy on a real decoder: the proxy comes with frame 0, and the
// operator's Qt events leave as the stream's KeyEvent and PointerEvent
// messages; after stop the proxy sends nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "decoder/decoder_harness.h"
#include "decoder/input_proxy.h"
#include "decoder/qt_keys.h"
#include "plugin_abi/input_event_ifc.h"

namespace {

using jorm_test::ready_decoder;
using jorm_test::server_script;
namespace qt = jorm::qt;

// Builds the eight bytes of a KeyEvent: type 4, the down flag, a 16-bit kind (0 for a keysym, 1
// for Unicode) and the 32-bit key, high byte first. Key 0xffe3 ends in 00 00 ff e3.
std::string key_message(bool down, std::uint16_t kind, std::uint32_t key) {
  std::string m{char(4), char(down ? 1 : 0), char(kind >> 8), char(kind & 0xff)};
  for (int shift = 24; shift >= 0; shift -= 8) m += char((key >> shift) & 0xff);
  return m;
}

// Six bytes: type 5, the button mask, then x and y as 16 bits each, high byte first.
std::string pointer_message(std::uint8_t mask, std::uint16_t x, std::uint16_t y) {
  return std::string{char(5), char(mask), char(x >> 8), char(x & 0xff), char(y >> 8), char(y & 0xff)};
}

// The proxy is found through the first allocation, the one made for frame 0. The reference
// returned holds no count of its own, so a test that outlives the decoder's use of the proxy must
// take one.
vopa_abi::input_event_ifc& proxy_of(ready_decoder& d) {
  const auto allocations = d.transport->allocations();
  EXPECT_FALSE(allocations.empty());
  EXPECT_NE(allocations.at(0).input, nullptr);
  return *allocations.at(0).input;
}

TEST(InputOnDecoder, CtrlCFromALinuxDeskLeavesAsControlAndLowerC) {
  ready_decoder d;
  vopa_abi::input_event_ifc& input = proxy_of(d);
  EXPECT_EQ(input.level(), 5);
  input.key_event(vopa_abi::KeyDown, qt::Key_Control, qt::ControlModifier, "");
  // The text is the control character 0x03, yet the message must carry 0x63, the plain letter,
  // because Control has already been sent as a key.
  input.key_event(vopa_abi::KeyDown, qt::Key_C, qt::ControlModifier, "\x03");
  input.key_event(vopa_abi::KeyUp, qt::Key_C, qt::ControlModifier, "\x03");
  input.key_event(vopa_abi::KeyUp, qt::Key_Control, 0, "");
  // Events pass through the executor, so its tasks must run before the sent bytes are compared.
  d.executor.execute_tasks();
  EXPECT_EQ(d.transport->take_sent(), key_message(true, 0, 0xffe3) + key_message(true, 0, 0x63) +
                                          key_message(false, 0, 0x63) +
                                          key_message(false, 0, 0xffe3));
}

TEST(InputOnDecoder, AGoesAsUnicodeOnceTheServerTakesUnicodeKeys) {
  ready_decoder d;
  vopa_abi::input_event_ifc& input = proxy_of(d);
  input.key_event(vopa_abi::KeyDown, qt::Key_A, 0, "a");
  input.key_event(vopa_abi::KeyUp, qt::Key_A, 0, "a");
  d.executor.execute_tasks();
  EXPECT_EQ(d.transport->take_sent(), key_message(true, 0, 0x61) + key_message(false, 0, 0x61));

  server_script s;
  d.feed(s.update(1).rect(1, 0, 0, 0, -159).take());  // UnicodeKeys: keys on
  // Drops whatever was sent while the update was handled, so that the last comparison sees key
  // messages only.
  d.transport->take_sent();
  input.key_event(vopa_abi::KeyDown, qt::Key_A, 0, "a");
  input.key_event(vopa_abi::KeyUp, qt::Key_A, 0, "a");
  d.executor.execute_tasks();
  // A Unicode key is sent as a press alone; its release adds nothing.
  EXPECT_EQ(d.transport->take_sent(), key_message(true, 1, 0x61));
}

TEST(InputOnDecoder, AWheelOfMinus240IsTwoClicksAtThePointer) {
  ready_decoder d;
  vopa_abi::input_event_ifc& input = proxy_of(d);
  const vopa_abi::Point at{10, 20};
  // Sets the pointer position that the wheel clicks must use; the wheel event's own point, (30,
  // 40), must not appear in the messages.
  input.pointer_ext(vopa_abi::PositionChanged, &at, 0);
  d.executor.execute_tasks();
  d.transport->take_sent();
  const vopa_abi::Point elsewhere{30, 40};
  input.pointer_ext(vopa_abi::Wheel, &elsewhere, -240);
  d.executor.execute_tasks();
  // One click is 120 units, so -240 makes two, each a press of mask 0x10 followed by a release.
  EXPECT_EQ(d.transport->take_sent(), pointer_message(0x10, 10, 20) + pointer_message(0, 10, 20) +
                                          pointer_message(0x10, 10, 20) +
                                          pointer_message(0, 10, 20));
}

TEST(InputOnDecoder, StopDetachesTheProxy) {
  ready_decoder d;
  vopa_abi::refc_obj<vopa_abi::input_event_ifc> held(&proxy_of(d));  // as a frame keeps it
  d.dec->stop();
  d.executor.execute_tasks();
  d.transport->take_sent();
  held->key_event(vopa_abi::KeyDown, qt::Key_A, 0, "a");
  // Key sequences take another entry point than single keys, and it must be silent after stop as
  // well.
  held->key_sequence(vopa_abi::IoctlKeySeqCAD);
  d.executor.execute_tasks();
  EXPECT_EQ(d.transport->take_sent(), "");
}

}  // namespace
