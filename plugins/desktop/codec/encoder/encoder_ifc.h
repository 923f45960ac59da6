#pragma once

#include <cstdint>

#include "core/encoder_settings.h"
#include "transport/sink_i.h"
#include "transport/transport_i.h"

namespace jorm {

// The sharing side's encoder as its owner sees it: the byte stream from the
// viewer (the sink operations), the settings, the start, the owner's
// initiate hook and the local whiteboard switch. Every operation returns at
// once; the work runs on the encoder's own thread.
class encoder_ifc : public sink_i {
 public:
  // What the encoder writes to and notifies.
  class transport : public transport_i {
   public:
    // The local user became active (true) or passive (false).
    virtual void user_active(bool active) = 0;
    // A notification without arguments that no encoder sends.
    virtual void reserved() = 0;
    // The black screen ended or could not start; the value is 0.
    virtual void black_screen_end(std::int64_t value) = 0;
    // The capture mechanism changed to this desktop driver id.
    virtual void desktop_driver_up(std::uint32_t driver_id) = 0;
    ~transport() override = default;
  };

  virtual void set_settings(const encoder_settings& settings) = 0;
  // Starts capturing and sends the protocol version.
  virtual void start() = 0;
  // Runs the desktop driver's notify hook.
  virtual void initiate() = 0;
  virtual void set_local_whiteboard(bool on) = 0;
  ~encoder_ifc() override = default;
};

}  // namespace jorm
