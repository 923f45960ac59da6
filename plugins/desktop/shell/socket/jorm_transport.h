#pragma once

#include <cstdint>

#include "context/desktop_counters.h"
#include "context/socket_session.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/socket_trans.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "socket/desktop_socket.h"
#include "socket/jorm_rec.h"
#include "transport/transport_rec_i.h"

namespace desktop {

// The plug-in socket as one stream's codec sees it: its bytes go to the peer
// tagged for the stream ("r" and the number with stream numbers, "rfb" with
// the basic tag, else as they are). Its close takes the stream out of the
// socket's registry and tells the peer, once.
class desktop_socket::jorm_transport : public jorm::transport_rec_i {
 public:
  jorm_transport(vopa::refc_obj<desktop_socket> socket, std::int32_t number);
  ~jorm_transport() override;

  void send(const vopa::netbuf& bytes) override;
  void close() override;
  void record(const vopa::netbuf&) override {}

  std::int32_t number() const { return m_number; }

 protected:
  // The buffer framed for the stream on the plug-in socket; throws
  // vopa::exception ("send") once the socket is gone.
  void put(const vopa::netbuf& bytes);

 private:
  const counted_by m_counted{counters().jorm_trans_count};
  const vopa::refc_obj<socket_session> m_context;
  const std::int32_t m_number;
  vopa::rec_mutex m_lock;
  vopa::refc_obj<desktop_socket> m_socket;
  vopa_abi::refc_obj<plugin_abi::socket_trans> m_transport;
};

// The sharing side's transport: what goes out is recorded.
class desktop_socket::jorm_transport_rec_fwd final : public jorm_transport, public jorm_rec {
 public:
  jorm_transport_rec_fwd(vopa::refc_obj<desktop_socket> socket, std::int32_t number);
  void send(const vopa::netbuf& bytes) override;
  void close() override;
};

// The viewing side's transport: the runner records what comes in through
// record; what goes out is not recorded.
class desktop_socket::jorm_transport_rec_rev final : public jorm_transport, public jorm_rec {
 public:
  jorm_transport_rec_rev(vopa::refc_obj<desktop_socket> socket, std::int32_t number);
  void record(const vopa::netbuf& bytes) override;
  void close() override;
};

}  // namespace desktop
