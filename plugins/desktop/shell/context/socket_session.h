#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/socket_trans.h"
#include "plugin_state/state.h"
#include "runtime/atomic.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "context/plugin_caps.h"

namespace desktop {

// What one desktop socket shares with everything that works for it (the
// socket, its stream transports, the runners, their tasks): the host's two
// interfaces of the connection, the channel flags decided by the peer's
// protocol version, the peer's capabilities and the counts of live runners.
// Every part of the plug-in sends to the peer through it. Its state is the
// node "desktop" of the session's state, where the remote capability keys
// and the runners' keys live.
//
// The lock guards the two host interfaces (and the socket's sink registry);
// it is held only to copy or swap references, never across a call out.
class socket_session : public plugin::state {
 public:
  // The flags follow from the peer's desktop protocol version: basic above
  // 1, CMD and RFB from 10 on. Binds the state to "desktop" of the session's
  // state and logs the flags once.
  socket_session(vopa_abi::refc_obj<plugin_abi::socket_trans> transport,
                 vopa_abi::refc_obj<plugin_abi::session_program_ifc> program, std::int32_t remote_version);

  // The buffer on the plug-in socket as it is; nothing once detached.
  void send_basic(const vopa::netbuf& bytes);
  // The buffer on the session's command channel (sub-channel -1).
  void send_cmd_channel(const vopa::netbuf& bytes);
  // A packet whose last value is the command word: tagged "c" on the
  // plug-in socket once ready with CMD, else "fwd_cmd " + packet + "desktop"
  // on the command channel.
  void send_cmd_packet(vopa::netbuf packet);
  // A command without arguments, in the form the channel state calls for.
  void send_cmd(const std::string& command);
  // Negative: "remote_stream_play"; zero: "remote_stream_pause".
  void send_stream_state(int state);
  // Tells the host what this connection does now.
  void set_activity(bool control);
  // With send: the peer's runner (target true: its stream runner) and the
  // chat learn whether the clipboard is shared.
  void send_clipboard_state(bool target, bool enabled, bool send);
  // A status line in the chat, translated by the host.
  void chat_status(const std::string& text);
  // Lets go of both host interfaces (the socket closed).
  void detach();

  // References to the host interfaces, empty once detached.
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> program() const;
  vopa_abi::refc_obj<plugin_abi::socket_trans> transport() const;
  // Bytes handed to the plug-in socket that the peer has not yet taken, as
  // the host counts them; 0 when the host does not tell or the socket is
  // gone.
  std::int64_t unsent_bytes() const;

  bool basic() const { return m_basic; }
  bool cmd() const { return m_cmd; }
  bool rfb() const { return m_rfb.load(); }
  // The peer's "handles" "rfb_virtual" switches stream numbers on.
  void set_rfb() { m_rfb.store(true); }
  bool ready() const { return m_ready.load(); }
  // After the socket's first messages went out; never cleared.
  void set_ready() { m_ready.store(true); }

  mutable vopa::rec_mutex lock;
  // Live stream runners (this side shares) and view runners (this side
  // views); the runners hold state counters on them.
  vopa::atomic streaming_count{0};
  vopa::atomic viewing_count{0};
  const vopa::refc_obj<plugin_caps> caps;

 private:
  vopa_abi::refc_obj<plugin_abi::socket_trans> m_transport;
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> m_program;
  const bool m_basic;
  const bool m_cmd;
  std::atomic<bool> m_rfb;
  std::atomic<bool> m_ready{false};
};

}  // namespace desktop
