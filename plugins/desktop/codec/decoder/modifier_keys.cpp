/*
 * Maps modifier keys to Qt flags and back through one table, and spells a flag set out as text
 * from a second table that also covers flags without a tracked key.
 */
#include "decoder/modifier_keys.h"

#include <array>

#include "decoder/qt_keys.h"

namespace jorm {
namespace {

struct modifier_row {
  std::uint32_t qt_key;
  std::uint32_t flag;
};

// Searched in this order.
constexpr std::array<modifier_row, 5> modifier_rows{{
    {qt::Key_Shift, qt::ShiftModifier},
    {qt::Key_Control, qt::ControlModifier},
    {qt::Key_Alt, qt::AltModifier},
    {qt::Key_Meta, qt::MetaModifier},
    {qt::Key_AltGr, qt::ControlModifier | qt::AltModifier},
}};

struct modifier_name {
  std::uint32_t flag;
  const char* name;
};

constexpr std::array<modifier_name, 6> names{{
    {qt::ShiftModifier, "Shift"},
    {qt::ControlModifier, "Ctrl"},
    {qt::AltModifier, "Alt"},
    {qt::MetaModifier, "Meta"},
    {qt::KeypadModifier, "keypad"},
    {qt::GroupSwitchModifier, "X11 Mode_switch"},
}};

}  // namespace

std::uint32_t modifier_flag_of(std::uint32_t qt_key) {
  for (const modifier_row& row : modifier_rows) {
    if (row.qt_key == qt_key) return row.flag;
  }
  return 0;
}

// Compares the whole value, not single bits: Control and Alt together (0x0c000000) give AltGr,
// while Shift and Control together match no row and give 0.
std::uint32_t modifier_key_of(std::uint32_t flag) {
  for (const modifier_row& row : modifier_rows) {
    if (row.flag == flag) return row.qt_key;
  }
  return 0;
}

// AltGr has no name of its own and reads "Ctrl|Alt". A nonzero value with none of the listed bits
// gives an empty string, not "No modifier".
std::string modifier_names(std::uint32_t modifiers) {
  if (modifiers == 0) return "No modifier";
  std::string out;
  for (const modifier_name& n : names) {
    if ((modifiers & n.flag) == 0) continue;
    if (!out.empty()) out += '|';
    out += n.name;
  }
  return out;
}

}  // namespace jorm
