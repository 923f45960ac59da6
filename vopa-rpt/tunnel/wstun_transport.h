#pragma once

#include <optional>
#include <string>

#include "base/exception.h"
#include "runtime/live_counters.h"
#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"
#include "net/connect_once.h"
#include "net/netmt_packet_handled.h"
#include "net/netmt_transport.h"
#include "tunnel/websocket_frame.h"

namespace vopa {

// The largest payload of one frame, in both directions, and of one
// assembled message on receipt.
inline constexpr int wstun_max_payload = 0x100000;

// The byte stream of the relay connection carried in WebSocket binary frames
// over an upgraded connection (lower). As a transport it frames what it is
// sent; as the sink of lower it takes the frames apart and hands their
// payloads to the user sink.
//
// Sending: every send becomes complete binary frames with FIN set, at most
// wstun_max_payload bytes each, unmasked, written with one send on lower.
// Receiving: binary messages, whole or in fragments, are delivered as one
// buffer each; a ping is answered with a pong of its payload; pongs are
// ignored. Text messages, close frames, frames with RSV bits, messages over
// wstun_max_payload bytes and malformed frames end the tunnel: the user sink
// gets error() and lower is disconnected. The tunnel never sends a close
// frame.
//
// At most one pong is queued on lower at a time. Pings that arrive while it
// is being written are answered once it is out, with a single pong for the
// latest of them, so a ping flood needs no more memory than one ping.
//
// Events from lower come on lower's executor, the executor of this transport
// too; every field but lower is touched only there. send() touches nothing
// but lower and may be called wherever lower's send may be.
class c_wstun : public i_netmt_transport, public i_netmt_sink {
 public:
  class start_session;

  explicit c_wstun(refc_obj<i_netmt_transport> lower);
  ~c_wstun() override;

  // i_netmt_transport
  void send(netbuf& data, netmt_packet_handled& token) override;
  void disconnect() override;
  vopa::executor executor() override;
  void ioctl(const std::string& request, std::string& reply) override;

  // i_netmt_sink, for the events of lower.
  void received(netbuf& data, netmt_packet_handled& token) override;
  void error(const exception& reason) override;
  void queue_empty() override;

 private:
  class pong_done;
  struct fragment {
    int type;  // opcode of the message's first frame: 1 text, 2 binary
    netbuf data;
  };
  struct ping {
    netbuf payload;
    netmt_packet_handled token;
  };

  void take_frame(const websocket_frame_header_13& header, netbuf& payload,
                  netmt_packet_handled& token);
  void take_continuation(const websocket_frame_header_13& header, netbuf& payload,
                         netmt_packet_handled& token);
  void deliver(netbuf& payload, const netmt_packet_handled& token);
  void answer_ping(netbuf& payload, const netmt_packet_handled& token);
  void send_pong(ping& answer);
  // The queued pong has been written (or dropped with the connection).
  void pong_written();
  // Reports the failure once and closes lower.
  void fail(const exception& reason);

  object_counter<&g_netmt_transport_counter> m_transport_counter;
  object_counter<&g_netmt_sink_counter> m_sink_counter;
  const refc_obj<i_netmt_transport> m_lower;
  refc_obj<i_netmt_sink> m_user;
  netbuf m_inbox;
  std::optional<fragment> m_fragment;
  bool m_pong_queued = false;
  std::optional<ping> m_unanswered;  // the latest ping while a pong is queued
};

// Receives the upgraded connection and gives the caller's connect sink a
// c_wstun over it. Used once.
class c_wstun::start_session : public i_netmt_connect_sink {
 public:
  explicit start_session(refc_obj<i_netmt_connect_sink> sink);

  // Passed on to the caller's sink.
  void failed(const exception& reason) override;

  // Makes the c_wstun the sink of transport and hands it to the caller's
  // sink, whose out sink becomes the c_wstun's user sink. A caller that
  // throws instead of taking the tunnel gets it closed.
  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override;

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  netmt_connect_once m_sink;
};

}  // namespace vopa
