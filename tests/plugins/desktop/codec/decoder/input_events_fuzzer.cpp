// Any run of the operator's key, mouse, sequence and focus events: the proxy
// never fails, and once focus is lost no keysym it pressed is left down on
// the remote side. Each step is a few bytes: an operation, a key, modifier
// bits and a text; the first byte picks the platform form and the peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decoder/dead_keys.h"
#include "decoder/keyboard_platform.h"
#include "decoder/qt_keys.h"
#include "plugins/desktop/codec/decoder/input_fake_target.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

namespace qt = jorm::qt;

constexpr std::uint32_t keys[] = {
    qt::Key_Shift,  qt::Key_Control, qt::Key_Alt,   qt::Key_Meta,    qt::Key_AltGr,
    qt::Key_A,      qt::Key_C,       qt::Key_Z,     qt::Key_Return,  qt::Key_Tab,
    qt::Key_Space,  qt::Key_Left,    qt::Key_F1,    qt::Key_Super_L, qt::Key_unknown,
    qt::Key_Plus,   qt::Key_Delete,  0,             0xc9,            qt::Key_Escape,
};
const char* const texts[] = {"", "a", "A", "\x03", "\t", "\r", " ", "\xc3\xa9", "+", "\xff", "\x7f"};
constexpr std::uint32_t modifier_bits[] = {qt::ShiftModifier, qt::ControlModifier,
                                           qt::AltModifier, qt::MetaModifier,
                                           qt::KeypadModifier};

// The macOS form's services: native code 33 is a dead key, every other code
// gives the character of its low byte (none for 0).
bool fuzz_translate(std::uint32_t native_key, std::uint32_t, char16_t& character) {
  if ((native_key & 0xff) == 33 || (native_key & 0xff) == 0) return false;
  character = static_cast<char16_t>(native_key & 0xff);
  return true;
}
bool fuzz_right_alt() { return true; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  jorm::dead_keys() = {};
  const bool macos = (data[0] & 1) != 0;
  jorm_test::proxy_under_test t(
      macos ? jorm::macos_keyboard(&fuzz_translate, &fuzz_right_alt) : jorm::linux_keyboard(),
      (data[0] & 2) != 0);
  std::vector<std::string> sent;
  for (std::size_t at = 1; at + 4 <= size; at += 4) {
    const std::uint8_t op = data[at];
    const std::uint32_t key = keys[data[at + 1] % std::size(keys)];
    std::uint32_t modifiers = 0;
    for (std::size_t b = 0; b < std::size(modifier_bits); ++b) {
      if (data[at + 2] & (1u << b)) modifiers |= modifier_bits[b];
    }
    const char* text = texts[data[at + 3] % std::size(texts)];
    switch (op % 9) {
      case 0:
      case 1:
        t.proxy->key_event_ext(op % 2 == 0 ? vopa_abi::KeyDown : vopa_abi::KeyUp,
                               static_cast<std::int32_t>(key), static_cast<std::int32_t>(modifiers),
                               text, data[at + 3], 0);
        break;
      case 2:
        t.proxy->key_event(1300 + op % 8, 0, 0, "");
        break;
      case 3:
        t.proxy->key_sequence(1300 + data[at + 1] % 8);
        break;
      case 4: {
        const vopa_abi::Point p{data[at + 1], data[at + 3]};
        t.proxy->pointer_ext(op % 3 == 0 ? 1200 + data[at + 2] % 5 : 2 + data[at + 2] % 4, &p,
                             data[at + 3]);
        break;
      }
      case 5:
        t.proxy->pointer_ext(vopa_abi::Wheel, nullptr,
                             static_cast<std::int8_t>(data[at + 1]) * data[at + 3]);
        break;
      case 6:
        t.proxy->set_focus(op % 2 == 0);
        break;
      case 7:
        t.target->unicode = !t.target->unicode;
        break;
      case 8:
        t.proxy->set_encoder_flags(data[at + 2] & 1);
        break;
    }
    std::vector<std::string> step = t.target->take();
    sent.insert(sent.end(), step.begin(), step.end());
  }
  t.proxy->set_focus(false);
  std::vector<std::string> last = t.target->take();
  sent.insert(sent.end(), last.begin(), last.end());
  if (!jorm_test::held_keysyms(sent).empty()) std::abort();
  jorm::dead_keys() = {};
  return 0;
}
