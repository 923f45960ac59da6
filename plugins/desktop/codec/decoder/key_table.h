#pragma once

#include <cstdint>
#include <span>

namespace jorm {

// One Qt key code and the X11 keysym the viewer sends for it.
struct key_mapping {
  std::uint32_t qt_key;
  std::uint32_t keysym;
};

// The Qt key codes of one viewer platform with the keysyms they go out as.
// The platforms differ in the Control and Meta keys: Qt on macOS reports the
// Command key as Key_Control and the Control key as Key_Meta, on Linux they
// are Control and Super.
class key_table {
 public:
  constexpr key_table(std::span<const key_mapping> platform_rows,
                      std::span<const key_mapping> common_rows)
      : m_platform(platform_rows), m_common(common_rows) {}

  // The keysym of a Qt key; a key that is not listed (letters, digits,
  // Latin-1 punctuation) goes out as its own code.
  std::uint32_t keysym_of(std::uint32_t qt_key) const;

 private:
  std::span<const key_mapping> m_platform;
  std::span<const key_mapping> m_common;
};

const key_table& linux_key_table();
const key_table& macos_key_table();

// The keysym of a character that has one of its own (Tab, Return, space,
// BackSpace, Delete); 0 for every other character.
std::uint32_t keysym_of_char(std::uint32_t character);

}  // namespace jorm
