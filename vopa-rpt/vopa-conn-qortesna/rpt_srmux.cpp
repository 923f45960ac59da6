#include "vopa-conn-qortesna/rpt_srmux.h"

#include <utility>
#include <vector>

#include "base/fmt.h"
#include "log/errlog.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "settings/storage_location.h"
#include "vopa-conn-qortesna/queued_packet.h"
#include "vopa-conn-qortesna/srmux_transport.h"

namespace vopa {

namespace {

// The multiplexer's service address, and the connection service it serves.
constexpr const char* service_name = "Qor Tesna";

std::vector<object<rptTransportSink>> sinks_in_channel_order(
    const std::map<long long, object<rptTransportSink>>& channels) {
  std::vector<object<rptTransportSink>> sinks;
  sinks.reserve(channels.size());
  for (const auto& [channel, sink] : channels) sinks.push_back(sink);
  return sinks;
}

}  // namespace

rptSRMux::rptSRMux(refc_obj<rptSRMuxSink> sink) : m_sink(std::move(sink)) {}

rptSRMux::~rptSRMux() = default;

bool rptSRMux::start_and_wait(long timeout_seconds, const executor& handlers,
                              AutoTransport& selection, object<rpcWrapperSink> rpc_sink,
                              bool allow_georeconnect, const std::string& original,
                              const std::string& connect, const std::string& additional,
                              const std::string& predefined_keys) {
  object<rptMux> mux(new rptMux(object<rptMuxSink>(this), original, connect, additional,
                                predefined_keys, riro::CurrentUser, service_name));
  if (allow_georeconnect) mux->allow_georeconnect();
  bool has_sink = false;
  {
    big_lock_guard lock;
    has_sink = static_cast<bool>(m_sink);
  }
  if (has_sink) mux->allow_servicereconnect(service_name, false);

  object<rptTransport> transport =
      selection.get_next(object<rptTransportSink>(mux), false, AutoTransport::default_timeout,
                         nullptr, nullptr, &m_info);
  // The services' traffic is small and interactive. With Nagle's algorithm
  // a small write that follows one the relay has not yet acknowledged (a
  // message right after the reliable channel's count, say) waits for the
  // relay's delayed acknowledgement, some 40 ms a hop. A transport without
  // the setting keeps its own behaviour.
  try {
    transport->no_delay();
  } catch (...) {
  }
  try {
    mux->start_and_wait(transport, timeout_seconds);
  } catch (const rptMux::servicereconnect&) {
    mux->disconnect();
    throw;
  } catch (const rptMux::georeconnect&) {
    mux->disconnect();
    throw;
  } catch (const exception& e) {
    mux->disconnect();
    // Every other way leads to the same relay, which takes no one now.
    if (e.description() == relay_full_e) throw;
    return false;
  } catch (...) {
    mux->disconnect();
    return false;
  }

  return start_services(mux, handlers, std::move(rpc_sink));
}

bool rptSRMux::start_services(object<rptMuxChannels> mux, const executor& handlers,
                              object<rpcWrapperSink> rpc_sink) {
  try {
    big_lock_guard lock;
    m_mux = std::move(mux);
    object<queued_packet> packet(new queued_packet(handlers, rptPacket::control_rpc_max_payload));
    m_packet = packet;
    m_rpc = object<rpcWrapper>(new rpcWrapper(packet, std::move(rpc_sink), handlers));
    packet->set_sink(m_rpc);
    packet->start(get_transport("QORRPC", packet, true));
  } catch (...) {
    // The connection broke right after its handshake.
    disconnect();
    return false;
  }
  return true;
}

object<rptTransport> rptSRMux::get_transport(const std::string& name,
                                             object<rptTransportSink> sink, bool tls) {
  // Held from the open to the registration, so the channel's first data
  // find the sink.
  big_lock_guard lock;
  const long long channel = current_mux()->open_channel(name, tls);
  object<srmux_transport> transport(new srmux_transport(object<rptSRMux>(this), channel, name));
  transport->set_sink(std::move(sink));
  return transport;
}

object<rptTransport> rptSRMux::get_session_transport(object<rptTransportSink> sink) {
  return get_transport("QORT2", std::move(sink), false);
}

object<rptTransport> rptSRMux::get_msg_transport(object<rptTransportSink> sink) {
  return get_transport("QORMSG", std::move(sink), true);
}

object<SRDownloader> rptSRMux::create_downloader(object<SRDownloaderSink> sink) {
  object<SRDownloader> downloader(new SRDownloader());
  object<rptTransport> transport = get_transport("PLUGINS", downloader, false);
  downloader->init(std::move(sink), std::move(transport));
  return downloader;
}

object<rpcWrapper> rptSRMux::rpc() const {
  big_lock_guard lock;
  return m_rpc;
}

void rptSRMux::ioctl(const std::string& request, std::string& value) {
  current_mux()->ioctl(request, value);
}

void rptSRMux::disconnect() {
  errlog("vopa::rptSRMux::disconnect").log(0, "disconnect");
  refc_obj<rptSRMuxSink> sink;
  {
    big_lock_guard lock;
    m_packet.reset();
    m_rpc.reset();
    sink.swap(m_sink);
    std::vector<object<rptTransportSink>> services = sinks_in_channel_order(m_channels);
    m_channels.clear();
    object<rptMuxChannels> mux;
    mux.swap(m_mux);
    if (mux) mux->disconnect();
    // Each service on its own: one that throws must not keep the others
    // from hearing the end.
    for (const object<rptTransportSink>& service : services)
      notify_sink("vopa::rptSRMux::disconnect", [&] { service->broken(); });
  }
  // The session's sink may do anything when released, so not under the
  // lock.
  sink.reset();
}

void rptSRMux::queue_empty() {
  big_lock_guard lock;
  for (const object<rptTransportSink>& service : sinks_in_channel_order(m_channels))
    service->queue_empty();
}

void rptSRMux::broken() { disconnect(); }

void rptSRMux::received(long long channel, netbuf& data) {
  const auto found = m_channels.find(channel);
  if (found == m_channels.end()) return;
  // The sink may end the connection, which clears the map.
  const object<rptTransportSink> service = found->second;
  try {
    service->received(data);
  } catch (...) {
    disconnect();
  }
}

void rptSRMux::channel_error(long long, std::string text) {
  errlog("rptSRMux").log(0, format("channel error: %1%", text));
  broken();
}

void rptSRMux::channel_closed(long long) { broken(); }

void rptSRMux::pong(const netbuf&) {}

void rptSRMux::traffic(long long, long long) {}

bool rptSRMux::service_address(const std::string& address, const std::string& ports) {
  refc_obj<rptSRMuxSink> sink;
  {
    big_lock_guard lock;
    sink.swap(m_sink);
  }
  if (!sink) return true;
  try {
    return sink->service_address(address, ports);
  } catch (...) {
    return true;
  }
}

object<rptMuxChannels> rptSRMux::current_mux() const {
  big_lock_guard lock;
  object<rptMuxChannels> mux = m_mux;
  mux.get();
  return mux;
}

}  // namespace vopa
