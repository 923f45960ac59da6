// The Qt numbers the codec repeats match Qt's own header.
#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include "decoder/qt_keys.h"

namespace {

namespace j = jorm::qt;

// The codec keeps its own copies of these numbers, and the other decoder tests feed those copies
// to the proxy, so a wrong copy would go unnoticed there. This test is what ties them to Qt. It
// uses EXPECT throughout, so one run reports every number that differs and not just the first.
TEST(QtNumbers, MatchQtsHeader) {
  // Modifiers arrive combined with |, as in ControlModifier | ShiftModifier, so each copy has to
  // be exactly Qt's bit. The casts bring Qt's enum values to the codec's plain unsigned type.
  EXPECT_EQ(j::NoModifier, static_cast<std::uint32_t>(Qt::NoModifier));
  EXPECT_EQ(j::ShiftModifier, static_cast<std::uint32_t>(Qt::ShiftModifier));
  EXPECT_EQ(j::ControlModifier, static_cast<std::uint32_t>(Qt::ControlModifier));
  EXPECT_EQ(j::AltModifier, static_cast<std::uint32_t>(Qt::AltModifier));
  EXPECT_EQ(j::MetaModifier, static_cast<std::uint32_t>(Qt::MetaModifier));
  EXPECT_EQ(j::KeypadModifier, static_cast<std::uint32_t>(Qt::KeypadModifier));
  EXPECT_EQ(j::GroupSwitchModifier, static_cast<std::uint32_t>(Qt::GroupSwitchModifier));
  // Right is 2 and middle is 4 in Qt, the reverse of their order in the sent pointer mask.
  EXPECT_EQ(j::LeftButton, static_cast<std::uint32_t>(Qt::LeftButton));
  EXPECT_EQ(j::RightButton, static_cast<std::uint32_t>(Qt::RightButton));
  EXPECT_EQ(j::MiddleButton, static_cast<std::uint32_t>(Qt::MiddleButton));

  // Each pair is the codec's number and Qt's for the same key. A key is checked only if it is
  // listed, so a constant added to the codec's header needs a pair here as well. Of the function
  // keys only F1 and F12 are listed; the distance check after the loop covers the run between
  // them.
  const std::pair<std::uint32_t, Qt::Key> keys[] = {
      {j::Key_Escape, Qt::Key_Escape},       {j::Key_Tab, Qt::Key_Tab},
      {j::Key_Backtab, Qt::Key_Backtab},     {j::Key_Backspace, Qt::Key_Backspace},
      {j::Key_Return, Qt::Key_Return},       {j::Key_Enter, Qt::Key_Enter},
      {j::Key_Insert, Qt::Key_Insert},       {j::Key_Delete, Qt::Key_Delete},
      {j::Key_Pause, Qt::Key_Pause},         {j::Key_Print, Qt::Key_Print},
      {j::Key_SysReq, Qt::Key_SysReq},       {j::Key_Clear, Qt::Key_Clear},
      {j::Key_Home, Qt::Key_Home},           {j::Key_End, Qt::Key_End},
      {j::Key_Left, Qt::Key_Left},           {j::Key_Up, Qt::Key_Up},
      {j::Key_Right, Qt::Key_Right},         {j::Key_Down, Qt::Key_Down},
      {j::Key_PageUp, Qt::Key_PageUp},       {j::Key_PageDown, Qt::Key_PageDown},
      {j::Key_Shift, Qt::Key_Shift},         {j::Key_Control, Qt::Key_Control},
      {j::Key_Meta, Qt::Key_Meta},           {j::Key_Alt, Qt::Key_Alt},
      {j::Key_CapsLock, Qt::Key_CapsLock},   {j::Key_NumLock, Qt::Key_NumLock},
      {j::Key_ScrollLock, Qt::Key_ScrollLock}, {j::Key_F1, Qt::Key_F1},
      {j::Key_F12, Qt::Key_F12},             {j::Key_Super_L, Qt::Key_Super_L},
      {j::Key_Super_R, Qt::Key_Super_R},     {j::Key_Menu, Qt::Key_Menu},
      {j::Key_Hyper_L, Qt::Key_Hyper_L},     {j::Key_Hyper_R, Qt::Key_Hyper_R},
      {j::Key_Help, Qt::Key_Help},           {j::Key_Space, Qt::Key_Space},
      {j::Key_Asterisk, Qt::Key_Asterisk},   {j::Key_Plus, Qt::Key_Plus},
      {j::Key_Comma, Qt::Key_Comma},         {j::Key_Minus, Qt::Key_Minus},
      {j::Key_Period, Qt::Key_Period},       {j::Key_Slash, Qt::Key_Slash},
      {j::Key_Equal, Qt::Key_Equal},         {j::Key_A, Qt::Key_A},
      {j::Key_C, Qt::Key_C},                 {j::Key_L, Qt::Key_L},
      {j::Key_R, Qt::Key_R},                 {j::Key_Z, Qt::Key_Z},
      {j::Key_AltGr, Qt::Key_AltGr},         {j::Key_unknown, Qt::Key_unknown},
  };
  for (const auto& [ours, theirs] : keys) {
    // The expression text is the same for each pair, so the key is added to the message in hex to
    // tell which one failed; Key_Left would show as 1000012.
    EXPECT_EQ(ours, static_cast<std::uint32_t>(theirs)) << std::hex << ours;
  }
  // F1 to F12 are one run, which the key table relies on.
  EXPECT_EQ(static_cast<std::uint32_t>(Qt::Key_F12) - static_cast<std::uint32_t>(Qt::Key_F1), 11u);
}

}  // namespace
