/*
 * Sends one stream's bytes over the plug-in socket and ends the stream once. The plain transport
 * frames and sends; the two recording variants share its put and differ in the direction they
 * record. Close empties both handles under the lock, so a second close finds no socket and
 * returns, and a later put throws.
 */
#include "socket/jorm_transport.h"

#include <string>
#include <utility>

#include "base/exception.h"
#include "packet/packet.h"
#include "plugin_abi/xapi_netbuf.h"

namespace desktop {

// m_context is declared before m_socket, so the context is read before the parameter is moved
// from.
desktop_socket::jorm_transport::jorm_transport(vopa::refc_obj<desktop_socket> socket, std::int32_t number)
    : m_context(socket->context()),
      m_number(number),
      m_socket(std::move(socket)),
      m_transport(m_context->transport()) {}

desktop_socket::jorm_transport::~jorm_transport() = default;

void desktop_socket::jorm_transport::put(const vopa::netbuf& bytes) {
  vopa_abi::refc_obj<plugin_abi::socket_trans> to;
  {
    vopa::rec_lock hold(m_lock);
    to = m_transport;
  }
  if (!to) throw vopa::exception::function("send");
  vopa::netbuf framed(bytes);
  if (m_context->rfb()) {
    // The tag is pushed last and so popped first: stream 3 sends the bytes, then 3, then "r".
    vopa::vopa_packet<std::int32_t>::push(framed, m_number);
    vopa::vopa_packet<std::string>::push(framed, std::string("r"));
  } else if (m_context->basic()) {
    vopa::vopa_packet<std::string>::push(framed, std::string("rfb"));
  }
  if (to->send(xapi_in<vopa::netbuf>(&framed)) != 0) throw vopa::exception::function("send");
}

void desktop_socket::jorm_transport::send(const vopa::netbuf& bytes) { put(bytes); }

void desktop_socket::jorm_transport::close() {
  vopa::refc_obj<desktop_socket> socket;
  vopa_abi::refc_obj<plugin_abi::socket_trans> transport;
  {
    vopa::rec_lock hold(m_lock);
    // Swapped out under the lock, while the registry and the peer are called after it is released.
    socket.swap(m_socket);
    transport.swap(m_transport);
  }
  if (!socket) return;
  socket->find_sink(m_number, true);
  socket->send_connection_closed(m_number);
}

desktop_socket::jorm_transport_rec_fwd::jorm_transport_rec_fwd(vopa::refc_obj<desktop_socket> socket,
                                                               std::int32_t number)
    : jorm_transport(socket, number), jorm_rec(socket->context()->program()) {}

void desktop_socket::jorm_transport_rec_fwd::send(const vopa::netbuf& bytes) {
  // Recorded first, so a buffer whose put throws is already in the recording.
  record_bytes(bytes);
  put(bytes);
}

void desktop_socket::jorm_transport_rec_fwd::close() {
  drop_program();
  jorm_transport::close();
}

desktop_socket::jorm_transport_rec_rev::jorm_transport_rec_rev(vopa::refc_obj<desktop_socket> socket,
                                                               std::int32_t number)
    : jorm_transport(socket, number), jorm_rec(socket->context()->program()) {}

void desktop_socket::jorm_transport_rec_rev::record(const vopa::netbuf& bytes) { record_bytes(bytes); }

void desktop_socket::jorm_transport_rec_rev::close() {
  drop_program();
  jorm_transport::close();
}

}  // namespace desktop
