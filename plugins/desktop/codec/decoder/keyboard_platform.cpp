#include "decoder/keyboard_platform.h"

#if defined(__APPLE__)
#include "drivers/key_translation.h"
#endif

namespace jorm {

keyboard_platform linux_keyboard() { return {&linux_key_table(), nullptr, nullptr}; }

keyboard_platform macos_keyboard(bool (*translate)(std::uint32_t, std::uint32_t, char16_t&),
                                 bool (*right_alt_held)()) {
  return {&macos_key_table(), translate, right_alt_held};
}

keyboard_platform native_keyboard() {
#if defined(__APPLE__)
  // The layout translation is the drivers' seam, bound by the macOS layer;
  // the right-Option query comes with that layer too.
  return macos_keyboard(&keys::translate, nullptr);
#else
  return linux_keyboard();
#endif
}

}  // namespace jorm
