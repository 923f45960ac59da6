/*
 * Names the keysym numbers that the Qt key tables map to and the special sequences are built from.
 * The numbers themselves are what goes out, so changing one changes the key that is sent.
 */
#pragma once

#include <cstdint>

// The X11 keysyms the viewer's input mapping sends by name.
namespace jorm::keysym {

constexpr std::uint32_t BackSpace = 0xff08;
constexpr std::uint32_t Tab = 0xff09;
constexpr std::uint32_t Return = 0xff0d;
constexpr std::uint32_t Pause = 0xff13;
constexpr std::uint32_t Scroll_Lock = 0xff14;
constexpr std::uint32_t Escape = 0xff1b;
constexpr std::uint32_t Home = 0xff50;
constexpr std::uint32_t Left = 0xff51;
constexpr std::uint32_t Up = 0xff52;
constexpr std::uint32_t Right = 0xff53;
constexpr std::uint32_t Down = 0xff54;
// Prior and Next are the X11 names of Page Up and Page Down.
constexpr std::uint32_t Prior = 0xff55;
constexpr std::uint32_t Next = 0xff56;
constexpr std::uint32_t End = 0xff57;
constexpr std::uint32_t Print = 0xff61;
constexpr std::uint32_t Insert = 0xff63;
constexpr std::uint32_t Menu = 0xff67;
constexpr std::uint32_t Help = 0xff6a;
constexpr std::uint32_t Num_Lock = 0xff7f;
constexpr std::uint32_t KP_Enter = 0xff8d;
// Sent for Qt's Key_Clear.
constexpr std::uint32_t KP_Begin = 0xff9d;
constexpr std::uint32_t KP_Multiply = 0xffaa;
constexpr std::uint32_t KP_Add = 0xffab;
constexpr std::uint32_t KP_Subtract = 0xffad;
constexpr std::uint32_t KP_Divide = 0xffaf;
constexpr std::uint32_t KP_Equal = 0xffbd;
// F1 to F12 must stay one unbroken run, because key_table::keysym_of adds the Qt offset to F1:
// Key_F5 is 4 above Key_F1, giving 0xffbe + 4 = 0xffc2.
constexpr std::uint32_t F1 = 0xffbe;
constexpr std::uint32_t F12 = 0xffc9;
constexpr std::uint32_t Shift_L = 0xffe1;
constexpr std::uint32_t Control_L = 0xffe3;
constexpr std::uint32_t Caps_Lock = 0xffe5;
// Only the macOS table sends this one, for the Command key.
constexpr std::uint32_t Meta_L = 0xffe7;
constexpr std::uint32_t Alt_L = 0xffe9;
constexpr std::uint32_t Alt_R = 0xffea;
constexpr std::uint32_t Super_L = 0xffeb;
constexpr std::uint32_t Super_R = 0xffec;
constexpr std::uint32_t Hyper_L = 0xffed;
constexpr std::uint32_t Hyper_R = 0xffee;
constexpr std::uint32_t Delete = 0xffff;
// Sent for Qt's Backtab, which has a key code apart from Tab.
constexpr std::uint32_t ISO_Left_Tab = 0xfe20;
// What Sun keyboards send for SysReq; the table sends it for Qt's SysReq.
constexpr std::uint32_t Sun_Sys_Req = 0x1007ff00;

}  // namespace jorm::keysym
