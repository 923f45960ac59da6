#pragma once

#include <string>

#include "mux/rpt_mux_sink.h"
#include "netbuf/netbuf.h"

// The callbacks of a handle's connection. Each gets the user pointer given
// to autotransport_connect first; a buffer is the raw implementation pointer
// of a netbuf, valid for the call (wrap it with netbuf(raw, true) to keep
// the bytes).
using autotransport_received_fn = void (*)(void* user, long long channel, void* buffer);
using autotransport_broken_fn = void (*)(void* user);
using autotransport_queue_empty_fn = void (*)(void* user);
using autotransport_channel_closed_fn = void (*)(void* user, long long channel);
using autotransport_channel_error_fn = void (*)(void* user, long long channel, const char* text);
using autotransport_pong_fn = void (*)(void* user, void* buffer);

// The multiplexer's sink of one connect pass, which hands its events to the
// caller's callbacks. Made empty; armed by a connect that succeeded; detached
// by the first broken event or by destroy. broken empties everything before
// it calls the broken callback, so that callback runs at most once and
// nothing follows it.
//
// Every operation takes the big lock; a callback that throws is logged and
// the connection goes on. Held through vopa::object<autotransport_sink>.
class autotransport_sink : public vopa::rptMuxSink {
 public:
  struct callbacks {
    void* user = nullptr;
    autotransport_received_fn received = nullptr;
    autotransport_broken_fn broken = nullptr;
    autotransport_queue_empty_fn queue_empty = nullptr;
    autotransport_channel_closed_fn channel_closed = nullptr;
    autotransport_channel_error_fn channel_error = nullptr;
    autotransport_pong_fn pong = nullptr;
  };

  autotransport_sink() = default;
  // Detaches first when still armed.
  ~autotransport_sink() override;
  autotransport_sink(const autotransport_sink&) = delete;
  autotransport_sink& operator=(const autotransport_sink&) = delete;

  // Arms the sink. False, and nothing armed, when the multiplexer reported
  // its end before: the connection is gone already and no broken callback
  // would ever tell the caller.
  bool arm(const callbacks& armed);
  // Empties the user pointer and the callbacks.
  void destroy();

  // vopa::rptMuxSink
  void queue_empty() override;
  void broken() override;
  void received(long long channel, vopa::netbuf& data) override;
  void channel_error(long long channel, std::string text) override;
  void channel_closed(long long channel) override;
  void pong(const vopa::netbuf& payload) override;
  // The handle has no traffic callback.
  void traffic(long long bytes, long long delay_ms) override;
  // True: the multiplexer may follow every service address the relay names
  // (it checks the name itself).
  bool service_address(const std::string& address, const std::string& ports) override;

 private:
  callbacks m_callbacks;
  bool m_ended = false;  // the multiplexer reported broken
};
