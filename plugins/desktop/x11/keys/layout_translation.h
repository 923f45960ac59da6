#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "connection/connection.h"

namespace x11 {

class keyboard_map;

// The viewing side's layout translation on an X11 desktop: an X keycode
// with an X key state (real modifiers in the low byte, the group in bits
// 13 and 14) through the display's current keyboard map, on a connection
// of its own. From any thread.
class layout_translation {
 public:
  // Throws vopa::exception when the display cannot be reached or has no
  // XKEYBOARD.
  explicit layout_translation(const std::string& display_name = "");
  ~layout_translation();
  layout_translation(const layout_translation&) = delete;
  layout_translation& operator=(const layout_translation&) = delete;

  // True, with the first UTF-16 unit of the character in `character`, when
  // the key types one in that state.
  bool translate(std::uint32_t keycode, std::uint32_t state, char16_t& character);

 private:
  std::mutex m_mutex;
  connection m_x;
  std::unique_ptr<keyboard_map> m_map;
};

}  // namespace x11
