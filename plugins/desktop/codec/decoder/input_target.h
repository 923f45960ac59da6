#pragma once

#include <array>
#include <cstdint>

#include "image/rect.h"

namespace jorm {

// The decoder operations the viewer's input proxy drives; the decoder itself
// behind decoder_input_target, a recording fake in tests.
class input_target {
 public:
  virtual ~input_target() = default;
  virtual void post_key(std::uint32_t kind, bool down, std::uint32_t key) = 0;
  virtual void post_pointer(const vopa_abi::Point& point, std::uint32_t buttons) = 0;
  virtual void post_visible(bool visible) = 0;
  // The platform key event as it came: type, key, modifiers, character,
  // native key code, native modifiers.
  virtual void raw_key_event(const std::array<std::uint32_t, 6>& event) = 0;
  // Whether keys may go out as Unicode characters.
  virtual bool unicode_keys_usable() = 0;
};

}  // namespace jorm
