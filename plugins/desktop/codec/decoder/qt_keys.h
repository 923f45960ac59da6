#pragma once

#include <cstdint>

// The numbers of Qt's key codes and keyboard modifier flags that the viewer's
// input mapping uses. The host hands Qt's numbers over; the codec does not
// link Qt, so the values are repeated here (a test checks them against Qt's
// own header).
namespace jorm::qt {

// Keyboard modifier flags.
constexpr std::uint32_t NoModifier = 0x00000000;
constexpr std::uint32_t ShiftModifier = 0x02000000;
constexpr std::uint32_t ControlModifier = 0x04000000;
constexpr std::uint32_t AltModifier = 0x08000000;
constexpr std::uint32_t MetaModifier = 0x10000000;
constexpr std::uint32_t KeypadModifier = 0x20000000;
constexpr std::uint32_t GroupSwitchModifier = 0x40000000;

// Mouse buttons.
constexpr std::uint32_t LeftButton = 0x01;
constexpr std::uint32_t RightButton = 0x02;
constexpr std::uint32_t MiddleButton = 0x04;

// Key codes. Printable Latin-1 keys are their own (upper-case) character.
constexpr std::uint32_t Key_Escape = 0x01000000;
constexpr std::uint32_t Key_Tab = 0x01000001;
constexpr std::uint32_t Key_Backtab = 0x01000002;
constexpr std::uint32_t Key_Backspace = 0x01000003;
constexpr std::uint32_t Key_Return = 0x01000004;
constexpr std::uint32_t Key_Enter = 0x01000005;
constexpr std::uint32_t Key_Insert = 0x01000006;
constexpr std::uint32_t Key_Delete = 0x01000007;
constexpr std::uint32_t Key_Pause = 0x01000008;
constexpr std::uint32_t Key_Print = 0x01000009;
constexpr std::uint32_t Key_SysReq = 0x0100000a;
constexpr std::uint32_t Key_Clear = 0x0100000b;
constexpr std::uint32_t Key_Home = 0x01000010;
constexpr std::uint32_t Key_End = 0x01000011;
constexpr std::uint32_t Key_Left = 0x01000012;
constexpr std::uint32_t Key_Up = 0x01000013;
constexpr std::uint32_t Key_Right = 0x01000014;
constexpr std::uint32_t Key_Down = 0x01000015;
constexpr std::uint32_t Key_PageUp = 0x01000016;
constexpr std::uint32_t Key_PageDown = 0x01000017;
constexpr std::uint32_t Key_Shift = 0x01000020;
constexpr std::uint32_t Key_Control = 0x01000021;
constexpr std::uint32_t Key_Meta = 0x01000022;
constexpr std::uint32_t Key_Alt = 0x01000023;
constexpr std::uint32_t Key_CapsLock = 0x01000024;
constexpr std::uint32_t Key_NumLock = 0x01000025;
constexpr std::uint32_t Key_ScrollLock = 0x01000026;
constexpr std::uint32_t Key_F1 = 0x01000030;
constexpr std::uint32_t Key_F12 = 0x0100003b;
constexpr std::uint32_t Key_Super_L = 0x01000053;
constexpr std::uint32_t Key_Super_R = 0x01000054;
constexpr std::uint32_t Key_Menu = 0x01000055;
constexpr std::uint32_t Key_Hyper_L = 0x01000056;
constexpr std::uint32_t Key_Hyper_R = 0x01000057;
constexpr std::uint32_t Key_Help = 0x01000058;
constexpr std::uint32_t Key_Space = 0x20;
constexpr std::uint32_t Key_Asterisk = 0x2a;
constexpr std::uint32_t Key_Plus = 0x2b;
constexpr std::uint32_t Key_Comma = 0x2c;
constexpr std::uint32_t Key_Minus = 0x2d;
constexpr std::uint32_t Key_Period = 0x2e;
constexpr std::uint32_t Key_Slash = 0x2f;
constexpr std::uint32_t Key_Equal = 0x3d;
constexpr std::uint32_t Key_A = 0x41;
constexpr std::uint32_t Key_C = 0x43;
constexpr std::uint32_t Key_L = 0x4c;
constexpr std::uint32_t Key_R = 0x52;
constexpr std::uint32_t Key_Z = 0x5a;
constexpr std::uint32_t Key_AltGr = 0x01001103;
constexpr std::uint32_t Key_unknown = 0x01ffffff;

}  // namespace jorm::qt
