/*
 * Connects one host session to the desktop sockets opened in it. create() builds the session with
 * the shared runner factory, set_remote_version() stores the peer's version, and create_socket()
 * passes version, program interface and runners on to desktop_socket::open. The version is read
 * when a socket is opened: one opened before the handshake gets 0, and a later version does not
 * reach it.
 */
#include "entry/desktop_session.h"

#include <exception>
#include <string>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "entry/desktop_runners.h"
#include "log/errlog.h"
#include "socket/desktop_socket.h"

namespace desktop {

desktop_session::desktop_session(plugin_abi::session_program_ifc* program,
                                 vopa::refc_obj<runner_factory> runners)
    : m_runners(std::move(runners)), m_program(program) {}

std::int32_t desktop_session::shutdown() {
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> dropped;
  {
    vopa::rec_lock hold(m_mutex);
    // Moved out under the lock but released when the function returns, after the lock is gone.
    dropped = std::move(m_program);
  }
  return 0;
}

std::int32_t desktop_session::set_remote_version(std::int32_t peer_version) {
  vopa::errlog("desktop").log(0, vopa::format("remote ver: %1%", peer_version));
  m_remote_version.store(peer_version);
  return 1;
}

plugin_abi::socket_sink* desktop_session::create_socket(plugin_abi::socket_trans* trans) {
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> program;
  {
    vopa::rec_lock hold(m_mutex);
    // This copy keeps the interface alive while the socket is built, even if shutdown() comes in
    // between.
    program = m_program;
  }
  if (!program || !trans) return nullptr;
  // No exception may cross into the host: a socket that cannot be built is
  // no socket, and the host closes the channel.
  try {
    return desktop_socket::open(trans, program.get(), m_remote_version.load(), m_runners);
  } catch (const vopa::exception& e) {
    vopa::errlog("desktop").log(0, "create_socket failed: " + e.description());
  } catch (const std::exception& e) {
    vopa::errlog("desktop").log(0, std::string("create_socket failed: ") + e.what());
  }
  return nullptr;
}

plugin_abi::session_plugin_ifc* desktop_session::create(plugin_abi::session_program_ifc* program) {
  return new desktop_session(program, desktop_runners());
}

}  // namespace desktop
