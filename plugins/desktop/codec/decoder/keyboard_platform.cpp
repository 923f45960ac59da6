#include "decoder/keyboard_platform.h"

namespace jorm {

keyboard_platform linux_keyboard() { return {&linux_key_table(), nullptr, nullptr}; }

keyboard_platform macos_keyboard(bool (*translate)(std::uint32_t, std::uint32_t, std::uint16_t&),
                                 bool (*right_alt_held)()) {
  return {&macos_key_table(), translate, right_alt_held};
}

keyboard_platform native_keyboard() {
#if defined(__APPLE__)
  // The layout translation and the modifier query come with the macOS layer;
  // until it binds them here, dead keys and AltGr detection stay off.
  return macos_keyboard(nullptr, nullptr);
#else
  return linux_keyboard();
#endif
}

}  // namespace jorm
