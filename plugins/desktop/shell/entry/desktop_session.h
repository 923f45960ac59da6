#pragma once

#include <atomic>
#include <cstdint>

#include "context/desktop_counters.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/session_plugin_ifc.h"
#include "plugin_abi/session_program_ifc.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "socket/runner_factory.h"

namespace desktop {

// The plug-in's object for one support session, made by the host through
// the plug-in type's factory. It learns the peer's desktop protocol version
// in the plug-in handshake and opens a desktop socket for every plug-in
// channel the host opens; it keeps no list of them, each socket holds the
// session's program interface itself. "desktop_session_count" counts it.
class desktop_session final : public plugin_abi::self_counted<plugin_abi::session_plugin_ifc> {
 public:
  // The desktop protocol version this side speaks.
  static constexpr std::int32_t protocol_version = 10;

  // Holds a reference to program (when not null); the sockets it opens get
  // their runners from runners. Starts with no reference: the host's first
  // add_ref owns it.
  desktop_session(plugin_abi::session_program_ifc* program, vopa::refc_obj<runner_factory> runners);

  std::int32_t version() override { return interface_version; }
  // Lets go of the program interface; sockets opened before keep theirs.
  std::int32_t shutdown() override;
  std::int32_t init() override { return protocol_version; }
  // Logs and keeps the peer's version; every version is taken.
  std::int32_t set_remote_version(std::int32_t peer_version) override;
  // A new desktop socket on trans with the peer's version as known now;
  // null after shutdown. Failures while building it throw.
  plugin_abi::socket_sink* create_socket(plugin_abi::socket_trans* trans) override;
  std::int32_t start() override { return 0; }

  // The factory registered with the plug-in type.
  static plugin_abi::session_plugin_ifc* create(plugin_abi::session_program_ifc* program);

 private:
  ~desktop_session() override = default;

  counted_by m_counted{counters().session_count};
  const vopa::refc_obj<runner_factory> m_runners;
  // Guards m_program: shutdown may come while a socket is being opened.
  vopa::rec_mutex m_mutex;
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> m_program;
  std::atomic<std::int32_t> m_remote_version{0};
};

}  // namespace desktop
