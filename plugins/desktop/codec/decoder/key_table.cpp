#include "decoder/key_table.h"

#include <array>

#include "decoder/keysyms.h"
#include "decoder/qt_keys.h"

namespace jorm {
namespace {

// Keys that go out alike from every platform. Plus, minus, asterisk, slash
// and equal go out as keypad keysyms; comma and period as their characters.
constexpr std::array<key_mapping, 42> common_keys{{
    {qt::Key_Space, 0x20},
    {qt::Key_Asterisk, keysym::KP_Multiply},
    {qt::Key_Plus, keysym::KP_Add},
    {qt::Key_Comma, 0x2c},
    {qt::Key_Minus, keysym::KP_Subtract},
    {qt::Key_Period, 0x2e},
    {qt::Key_Slash, keysym::KP_Divide},
    {qt::Key_Equal, keysym::KP_Equal},
    {qt::Key_Escape, keysym::Escape},
    {qt::Key_Tab, keysym::Tab},
    {qt::Key_Backtab, keysym::ISO_Left_Tab},
    {qt::Key_Backspace, keysym::BackSpace},
    {qt::Key_Return, keysym::Return},
    {qt::Key_Enter, keysym::KP_Enter},
    {qt::Key_Insert, keysym::Insert},
    {qt::Key_Delete, keysym::Delete},
    {qt::Key_Pause, keysym::Pause},
    {qt::Key_Print, keysym::Print},
    {qt::Key_SysReq, keysym::Sun_Sys_Req},
    {qt::Key_Clear, keysym::KP_Begin},
    {qt::Key_Home, keysym::Home},
    {qt::Key_End, keysym::End},
    {qt::Key_Left, keysym::Left},
    {qt::Key_Up, keysym::Up},
    {qt::Key_Right, keysym::Right},
    {qt::Key_Down, keysym::Down},
    {qt::Key_PageUp, keysym::Prior},
    {qt::Key_PageDown, keysym::Next},
    {qt::Key_Shift, keysym::Shift_L},
    {qt::Key_Alt, keysym::Alt_L},
    {qt::Key_AltGr, keysym::Alt_R},
    {qt::Key_CapsLock, keysym::Caps_Lock},
    {qt::Key_NumLock, keysym::Num_Lock},
    {qt::Key_ScrollLock, keysym::Scroll_Lock},
    {qt::Key_Super_L, keysym::Super_L},
    {qt::Key_Super_R, keysym::Super_R},
    {qt::Key_Menu, keysym::Menu},
    {qt::Key_Hyper_L, keysym::Hyper_L},
    {qt::Key_Hyper_R, keysym::Hyper_R},
    {qt::Key_Help, keysym::Help},
    // F1 to F12 are one run on both sides; keysym_of handles the rest.
    {qt::Key_F1, keysym::F1},
    {qt::Key_F12, keysym::F12},
}};

// Qt on Linux: Control is Control, Meta is the Super (Windows) key.
constexpr std::array<key_mapping, 2> linux_keys{{
    {qt::Key_Control, keysym::Control_L},
    {qt::Key_Meta, keysym::Super_L},
}};

// Qt on macOS swaps them: Key_Control is Command, Key_Meta is Control.
constexpr std::array<key_mapping, 2> macos_keys{{
    {qt::Key_Control, keysym::Meta_L},
    {qt::Key_Meta, keysym::Control_L},
}};

constexpr key_table linux_table(linux_keys, common_keys);
constexpr key_table macos_table(macos_keys, common_keys);

bool find(std::span<const key_mapping> rows, std::uint32_t qt_key, std::uint32_t& keysym) {
  for (const key_mapping& row : rows) {
    if (row.qt_key == qt_key) {
      keysym = row.keysym;
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint32_t key_table::keysym_of(std::uint32_t qt_key) const {
  if (qt_key >= qt::Key_F1 && qt_key <= qt::Key_F12) return keysym::F1 + (qt_key - qt::Key_F1);
  std::uint32_t keysym = qt_key;
  if (!find(m_platform, qt_key, keysym)) find(m_common, qt_key, keysym);
  return keysym;
}

const key_table& linux_key_table() { return linux_table; }
const key_table& macos_key_table() { return macos_table; }

std::uint32_t keysym_of_char(std::uint32_t character) {
  switch (character) {
    case 0x09:
      return keysym::Tab;
    case 0x0d:
      return keysym::Return;
    case 0x20:
      return 0x20;
    case 0x08:
      return keysym::BackSpace;
    case 0x7f:
      return keysym::Delete;
    default:
      return 0;
  }
}

}  // namespace jorm
