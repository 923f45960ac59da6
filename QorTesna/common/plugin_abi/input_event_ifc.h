#pragma once

#include <cstdint>

#include "image/rect.h"
#include "plugin_abi/refc_obj_class.h"

namespace vopa_abi {

// Pointer codes of pointer_ext.
enum MouseEventType : std::int32_t {
  Pressed = 2,
  Released = 3,
  DoubleClicked = 4,
  PositionChanged = 5,
  Wheel = 31,
  IoctlReleaseMouseButtonEQZero = 1200,
  IoctlWhiteBoardClearFlags = 1201,
  IoctlWhiteBoardDrawFreeHand = 1202,
  IoctlWhiteBoardErase = 1203,
  IoctlWhiteBoardStamp = 1204,
};

// Key codes of key_sequence and key_event_ext.
enum KeyEventType : std::int32_t {
  KeyDown = 6,
  KeyUp = 7,
  IoctlKeySeqCAD = 1300,
  IoctlKeySeqWinLock = 1301,
  IoctlKeySeqWinR = 1302,
  IoctlKeySeqRecordStart = 1305,
  IoctlKeySeqRecordStop = 1306,
  IoctlKeySeqClear = 1307,
};

// The operator's input for one frame, the desktop plug-in's viewer; the
// front end's remote-screen item calls it. Level 5: slot 6 is used only
// above level 1, slot 9 only above level 2. The viewer operations without a
// name belong to the viewer and the front end; only their slots are fixed.
class input_event_ifc : public refc_obj_class {
 public:
  static constexpr std::int32_t interface_level = 5;

  virtual std::int32_t level() = 0;
  virtual std::int32_t pointer(const Point& position, std::int32_t buttons) = 0;
  // flags bit 0: pressed; bit 1: code is a character (typed text: flags 3).
  virtual std::int32_t key(std::uint32_t code, std::int32_t flags) = 0;
  virtual std::int32_t viewer_op_5(bool flag) = 0;
  virtual std::int32_t viewer_op_6(bool flag) = 0;
  virtual std::int32_t viewer_op_7() = 0;
  // key_event_ext with its last two arguments -1.
  virtual std::int32_t key_event(std::int32_t type, std::int32_t key, std::int32_t modifiers,
                                 const char* text) = 0;
  virtual std::int32_t pointer_ext(std::int32_t mouse_event_type, const void* data,
                                   std::int32_t button_change) = 0;
  virtual std::int32_t key_sequence(std::int32_t key_event_type) = 0;
  virtual std::int32_t viewer_op_11() = 0;
  virtual std::int32_t key_event_ext(std::int32_t type, std::int32_t key, std::int32_t modifiers,
                                     const char* text, std::int32_t native_key,
                                     std::int32_t native_modifiers) = 0;
  virtual std::int32_t viewer_op_13(std::int32_t value) = 0;

 protected:
  ~input_event_ifc() = default;
};

}  // namespace vopa_abi
