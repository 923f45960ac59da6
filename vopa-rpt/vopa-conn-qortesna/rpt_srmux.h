#pragma once

#include <map>
#include <string>

#include "mux/rpt_mux.h"
#include "mux/rpt_mux_channels.h"
#include "mux/rpt_mux_sink.h"
#include "netbuf/netbuf.h"
#include "relay/rpt_packet.h"
#include "rpc/rpc_wrapper.h"
#include "rpc/rpc_wrapper_sink.h"
#include "rpt/rpt_transport.h"
#include "runtime/executor.h"
#include "runtime/object.h"
#include "runtime/refc_obj.h"
#include "transport/auto_transport.h"
#include "vopa-conn-qortesna/rpt_srmux_sink.h"
#include "vopa-conn-qortesna/sr_downloader.h"
#include "vopa-conn-qortesna/sr_downloader_sink.h"

namespace vopa {

// Services opened by name over one multiplexed relay connection. It
// connects through the transport selection, runs the multiplexer handshake
// and opens the control RPC ("QORRPC": a packet transport under a line RPC
// endpoint); later services are opened on request, each a byte transport on
// one multiplexer channel (srmux_transport.h).
//
// As the multiplexer's sink it routes each channel's data to the sink of the
// service opened on it. One connection, one fate: a break, a channel error,
// a closed channel, a failing service sink or any service transport's
// disconnect ends every service, and each service sink hears broken() once.
//
// Held through vopa::object<rptSRMux>; the state is guarded by the big lock.
// One object serves one connection attempt: once disconnected it stays so.
class rptSRMux : public rptMuxSink {
 public:
  class srmux_transport;

  // The sink may be empty: then the relay is never allowed to move the
  // client to another service address.
  explicit rptSRMux(refc_obj<rptSRMuxSink> sink);
  ~rptSRMux() override;
  rptSRMux(const rptSRMux&) = delete;
  rptSRMux& operator=(const rptSRMux&) = delete;

  // One connection attempt: the next transport of `selection`, asked to send
  // without delay (no_delay()), the handshake
  // (timeout_seconds for its response), then "QORRPC" with rpc_sink hearing
  // its calls. The packet transport's events run in order on a queue over
  // `handlers`; incoming calls run on `handlers` itself, so a handler may
  // wait for a call of its own. The four strings go to
  // the multiplexer (original destination, target, additional destinations,
  // predefined connection keys). Returns false when the handshake or the
  // opening of "QORRPC" fails (the attempt's multiplexer is then
  // disconnected); lets the selection's exception through and rethrows
  // rptMux::servicereconnect, rptMux::georeconnect and the multiplexer's
  // relay_full_e. Blocks; not on an event thread.
  bool start_and_wait(long timeout_seconds, const executor& handlers, AutoTransport& selection,
                      object<rpcWrapperSink> rpc_sink, bool allow_georeconnect,
                      const std::string& original, const std::string& connect,
                      const std::string& additional, const std::string& predefined_keys);
  // The part of start_and_wait after the handshake: adopts a multiplexer
  // that is ready and whose sink this object is, and opens "QORRPC" on it as
  // described there. Returns false when that fails (everything is then
  // disconnected). start_and_wait passes its rptMux; the fuzz target of the
  // named services one without a relay behind it.
  bool start_services(object<rptMuxChannels> mux, const executor& handlers,
                      object<rpcWrapperSink> rpc_sink);

  // Opens the service on a new channel with sink hearing its events; tls
  // puts the channel inside the multiplexer's TLS channel. Without a
  // multiplexer (before a successful start_and_wait, after disconnect)
  // throws the function exception "get".
  object<rptTransport> get_transport(const std::string& name, object<rptTransportSink> sink,
                                     bool tls);
  // "QORT2" without the multiplexer's TLS (the session runs its own).
  object<rptTransport> get_session_transport(object<rptTransportSink> sink);
  // "QORMSG" inside the multiplexer's TLS.
  object<rptTransport> get_msg_transport(object<rptTransportSink> sink);
  // A ticketed downloader on "PLUGINS" reporting to sink.
  object<SRDownloader> create_downloader(object<SRDownloaderSink> sink);

  // The line RPC endpoint of "QORRPC"; empty before start_and_wait succeeded
  // and after disconnect.
  object<rpcWrapper> rpc() const;
  // Passed to the multiplexer; throws "get" without one.
  void ioctl(const std::string& request, std::string& value);

  // Ends the connection and every service; a second call does nothing.
  void disconnect();

  // rptMuxSink, called by the multiplexer with the big lock held.
  void queue_empty() override;
  void broken() override;
  void received(long long channel, netbuf& data) override;
  void channel_error(long long channel, std::string text) override;
  void channel_closed(long long channel) override;
  void pong(const netbuf& payload) override;
  void traffic(long long bytes, long long delay_ms) override;
  bool service_address(const std::string& address, const std::string& ports) override;

 private:
  // The multiplexer, or the function exception "get" without one.
  object<rptMuxChannels> current_mux() const;

  // Connect options of the transport that worked.
  std::map<std::string, std::string> m_info;
  // The sink of the service opened on each channel.
  std::map<long long, object<rptTransportSink>> m_channels;
  object<rptMuxChannels> m_mux;
  object<rptPacket> m_packet;
  object<rpcWrapper> m_rpc;
  refc_obj<rptSRMuxSink> m_sink;
};

}  // namespace vopa
