/*
 * Adapts one socket-layer connection to the relay stack's transport interface. create decides
 * where the connection's events will run and gives the socket layer a forwarder that holds the
 * adapter. Sends, settings and address queries go down through connection(), while the forwarder
 * brings events up to m_sink. disconnect moves both handles out of the adapter, so later
 * operations that need the socket throw.
 */
#include "transport/netmt_2_tr.h"

#include <utility>

#include "base/exception.h"
#include "conn/connection_pool.h"
#include "net/host_address.h"
#include "net/own_thread_ioctl.h"
#include "net/tcp_socket_interface.h"
#include "packet/packet.h"
#include "runtime/big_lock.h"
#include "runtime/time_base.h"
#include "transport/netmt_2_tr_fwdsink.h"
#include "runtime/notify_sink.h"

namespace vopa {
namespace {

// Pushes the IPv4 address and then the port of an "address:port" text.
void push_address(const std::string& address_port, std::string& answer) {
  // One integer carries both parts: the address in the low 32 bits, the port from bit 32 up. For
  // example, 0x1BB7F000001 splits into address 0x7F000001 and port 0x1BB, which is 443.
  const std::uint64_t parsed = get_hostport(address_port, 0);
  vopa_packet<unsigned int>::push(answer, static_cast<unsigned int>(parsed & 0xffffffffu));
  vopa_packet<unsigned short>::push(answer, static_cast<unsigned short>(parsed >> 32));
}

}  // namespace

netmt_2_tr::netmt_2_tr(refc_obj<i_netmt_transport> transport, object<rptTransportSink> sink)
    : m_transport(std::move(transport)), m_sink(std::move(sink)), m_last_received(relative_time()) {}

object<netmt_2_tr> netmt_2_tr::create(refc_obj<i_netmt_transport> transport,
                                      object<rptTransportSink> sink,
                                      refc_obj<i_netmt_sink>& events) {
  const bool own_thread = netmt_ioctl_own_thread(transport);
  const thread_pool* pool = own_thread ? nullptr : netmt_connections();
  if (!own_thread && !pool) {
    // No adapter exists yet whose destructor could close the connection, so it is closed here
    // before the throw.
    transport->disconnect();
    throw exception::function("init_netmt_connections");
  }
  object<netmt_2_tr> adapter(new netmt_2_tr(std::move(transport), std::move(sink)));
  if (own_thread) {
    events = refc_obj<i_netmt_sink>(new fwdsink(adapter));
  } else {
    // The socket layer gets the queued form of the forwarder, not the forwarder itself; that is
    // what moves the events off the calling thread.
    refc_obj<i_netmt_executor_sink> forwarder(new fwdsink(adapter, *pool));
    events = forwarder->forward_to_executor();
  }
  return adapter;
}

netmt_2_tr::~netmt_2_tr() {
  // Nobody else holds the adapter now. One already disconnected may end on a
  // poll listener thread (where a connect sink lets go of it), which must not
  // take the big lock: it has nothing left to tell.
  if (m_transport || m_sink) disconnect();
}

const refc_obj<i_netmt_transport>& netmt_2_tr::connection() const {
  if (!m_transport) throw exception::function("get");
  return m_transport;
}

void netmt_2_tr::send(const netbuf& data) {
  big_lock_guard hold;
  netbuf shared(data);
  connection()->send(shared);
}

void netmt_2_tr::disconnect() {
  big_lock_guard hold;
  // Both members are emptied before any call goes out. A nested disconnect from the sink then
  // finds nothing to do, and the local handles keep both objects alive until the calls return.
  refc_obj<i_netmt_transport> transport = std::move(m_transport);
  object<rptTransportSink> sink = std::move(m_sink);
  if (transport) {
    // A failing close must not keep the sink from hearing broken(), nor escape through the
    // destructor, which also comes this way.
    try {
      transport->disconnect();
    } catch (...) {
    }
  }
  if (sink) {
    notify_sink("netmt sink", [&] { sink->broken(); });
  }
}

void netmt_2_tr::set_sink(object<rptTransportSink> sink) {
  big_lock_guard hold;
  m_sink = std::move(sink);
}

void netmt_2_tr::no_delay() {
  big_lock_guard hold;
  get_tcp_socket_interface(connection())->set_no_delay(true);
}

int64_t netmt_2_tr::last_received() {
  big_lock_guard hold;
  // Needs no connection, so it still answers after a disconnect; before the first bytes arrive it
  // is the adapter's creation time.
  return m_last_received;
}

void netmt_2_tr::ioctl(const std::string& request, std::string& answer) {
  big_lock_guard hold;
  const refc_obj<i_tcp_socket_interface_handle> tcp = get_tcp_socket_interface(connection());
  // Popping consumes the packet, so a copy is used; what remains after the command are its
  // arguments.
  std::string arguments = request;
  std::string command;
  vopa_packet<std::string>::pop(arguments, command);
  if (command == "get_dst" || command == "get_src") {
    std::string address_port;
    if (command == "get_dst")
      tcp->get_remote_address(nullptr, nullptr, &address_port);
    else
      tcp->get_local_address(nullptr, nullptr, &address_port);
    push_address(address_port, answer);
  } else if (command == "set_sndbuf") {
    int size = 0;
    vopa_packet<int>::pop(arguments, size);
    tcp->set_send_buffer(size);
  } else {
    throw exception::function("ioctl");
  }
}

}  // namespace vopa
