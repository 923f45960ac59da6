/*
 * Limits the write size of a connection's TCP socket and sizes its send buffer to match, through a
 * settings object that is handed the transport and keeps its failures to itself.
 */
#include "transport/tcp_socket_csettings.h"

#include <climits>
#include <utility>

#include "log/fmt_dbg.h"
#include "net/tcp_socket_interface.h"

namespace vopa {
namespace {

class c_tcp_socket_csettings final : public i_netmt_connection_settings {
 public:
  explicit c_tcp_socket_csettings(int mtu) : m_mtu(mtu) {}

  void apply(const refc_obj<i_netmt_transport>& transport) override {
    if (m_mtu < 1) return;
    fmt_dbg log("AutoTransport");
    log.fmt_verbose("setting MTU %1% on TCP socket", m_mtu);
    try {
      const refc_obj<i_tcp_socket_interface_handle> tcp = get_tcp_socket_interface(transport);
      log.fmt_verbose("... max send = %1%", m_mtu);
      tcp->set_max_send(m_mtu);
      const int send_buffer = one_and_a_half(m_mtu);
      log.fmt_verbose("... send buffer = %1%", send_buffer);
      tcp->set_send_buffer(send_buffer);
      log.fmt_verbose("... done");
    } catch (...) {
      // A failure at the send buffer does not undo the write limit set before it, and no exception
      // reaches the caller.
      log.fmt_verbose("... failed!");
    }
  }

 private:
  // mtu * 3 / 2 without overflow: a huge mtu gives the largest int.
  static int one_and_a_half(int mtu) {
    // An mtu of 1460 gives 2190. From 715827883 up, mtu * 3 no longer fits an int, hence the wider
    // type.
    const long long size = static_cast<long long>(mtu) * 3 / 2;
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
  }

  int m_mtu;
};

}  // namespace

refc_obj<i_netmt_connection_settings> create_tcp_socket_csettings(int mtu) {
  return refc_obj<i_netmt_connection_settings>(new c_tcp_socket_csettings(mtu));
}

}  // namespace vopa
