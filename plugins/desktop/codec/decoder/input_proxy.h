#pragma once

#include <cstdint>

#include "decoder/decoder.h"
#include "plugin_abi/input_event_ifc.h"

namespace jorm {

// The viewer's input for the frames of one decoder: the host's remote-screen
// item calls it with the operator's Qt keyboard and mouse events, and it
// turns them into the decoder's key and pointer messages. Counted through
// the interface's add_ref and release; the object deletes itself at zero.
//
// The proxy and its decoder hold each other until the decoder stops and
// calls detach; after that every operation leaves the stream alone.
class decoder::input_proxy : public vopa_abi::input_event_ifc {
 public:
  // The proxy of owner, holding a counted reference to it until detach; it
  // starts without references (the caller adds the first).
  static input_proxy* create(decoder& owner);

  // The interface's viewer operations by name.
  // false releases every key held (as set_focus (false)); the flag goes on to
  // the decoder's visibility.
  void set_visible(bool visible) { viewer_op_5(visible); }
  // false releases every key held; true does nothing.
  void set_focus(bool focus) { viewer_op_6(focus); }
  // The decoder stops: release all keys and drop the decoder.
  void detach() { viewer_op_7(); }
  // The encoder flags of a UnicodeKeys rectangle; bit 0 switches the
  // right-Option (AltGr) detection off.
  void set_encoder_flags(std::uint32_t flags) { viewer_op_13(static_cast<std::int32_t>(flags)); }

 protected:
  ~input_proxy() = default;
};

}  // namespace jorm
