#pragma once

#include <memory>
#include <set>
#include <string>

#include "conn/connection_def.h"
#include "http/http_header.h"
#include "mux/mux_keys.h"
#include "mux/rpt_mux_channels.h"
#include "mux/rpt_mux_sink.h"
#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "runtime/semaphore.h"
#include "settings/storage_location.h"
#include "tls/ssl_filter.h"

namespace vopa {

struct mux_control;
struct mux_response;

// The description of the failure when the relay refuses the connection
// because it serves as many as it can (its MUXV2 answer is 503): another way
// to the same relay would meet the same answer.
inline constexpr const char* relay_full_e = "the relay is full";

// The relay multiplexer: numbered channels over one relay transport, the
// private ones inside one TLS connection (channel 1) that is checked against
// the relay's pinned certificate. start_and_wait runs the MUXV2 handshake;
// then the owner opens channels, sends and hears its sink.
//
// Sending, the TLS engine and the channel set are used under the (recursive)
// big lock, so two senders never interleave TLS records. Events from the
// transport arrive with the big lock held; a failure while receiving
// disconnects the multiplexer, and so does a failing start_and_wait.
class rptMux : public rptMuxChannels, public rptTransportSink {
 public:
  // The relay asks the client to reconnect to another service address.
  struct servicereconnect {
    std::string address;
  };
  // The relay suggests a georeconnect and it is allowed.
  struct georeconnect {};

  // predefined_keys: a vopa_packet map of strings, or empty. A text that does
  // not decode throws the packet decoder's vopa::exception.
  rptMux(object<rptMuxSink> sink, std::string original, std::string target, std::string additional,
         std::string predefined_keys, riro::StorageLocation location,
         std::string connection_service);
  ~rptMux() override;
  rptMux(const rptMux&) = delete;
  rptMux& operator=(const rptMux&) = delete;

  void allow_georeconnect();
  void allow_servicereconnect(const std::string& address, bool no_reverse_proxy);

  // Runs the handshake on transport (whose sink this multiplexer already
  // is): the request, the response within timeout_seconds, then the
  // connection keys inside the TLS channel. Returns when the multiplexer is
  // ready; otherwise disconnects it and throws vopa::exception
  // "start_and_wait" (relay_full_e when the relay answered 503: it takes no
  // further connections), servicereconnect or georeconnect. Not on the
  // thread that delivers the transport's events.
  void start_and_wait(object<rptTransport> transport, long timeout_seconds);

  std::string get_server() const;
  std::string udp_destination();
  // "grid_conf", "grid_id" and "tv_protocol" as a query string; without an
  // accepted response throws vopa::exception "get_connection_def".
  std::string get_connection_def();
  // The grid's "key_cc_key" and "key_cc_cert"; either pointer may be null.
  // Throws vopa::exception "get_c2c_ssl_keys" without a definition or when
  // a requested one is empty (the string is written first).
  void get_c2c_ssl_keys(std::string* key, std::string* cert);

  // Frames and sends one payload; on a channel opened with TLS (and channel
  // 0) inside channel 1 unless bypass. A payload that cannot fit one frame
  // throws vopa::exception "send"; without a transport the empty-handle
  // error is thrown.
  void send(long long channel, const netbuf& data, bool bypass) override;
  // Asks the relay to open service on a new channel and returns its number.
  long long open_channel(std::string service, bool tls) override;
  void ping(const netbuf& payload);
  // Ends the multiplexer: the transport is disconnected, the sink hears
  // broken() once, a waiting start_and_wait wakes and throws.
  void disconnect() override;

  long long last_received() override;
  void no_delay() override;
  void ioctl(const std::string& request, std::string& answer) override;

  // rptTransportSink
  void received(const netbuf& data) override;
  void broken() override;
  void queue_empty() override;

  // How long start_and_wait waits for the keys between its checks of the
  // link (and its "ping-stealth").
  long long keys_poll_ms = 7000;

 private:
  void handshake(long timeout_seconds);
  void handle_response(const netbuf& data);
  void apply_response_fields(const mux_response& response);
  void receive_frames(const netbuf& data);
  void dispatch(long long channel, netbuf& payload, bool secure);
  void handle_keys(const mux_control& message, bool secure);
  object<SSLFilter> get_ssl_filter();
  void send_tls_output(rptTransport& transport, const netbuf& records);
  object<rptTransport> current_transport();

  object<rptMuxSink> m_sink;
  object<rptTransport> m_transport;
  long long m_channel_counter = 1;
  semaphore m_response_ready{0, 0};
  semaphore m_keys_ready{0, 0};
  bool m_response_received = false;
  bool m_response_ok = false;
  bool m_relay_full = false;  // the response was 503
  bool m_keys_done = false;
  bool m_georeconnect_allowed = false;
  bool m_georeconnect_signalled = false;
  std::string m_service_address;
  std::string m_reconnect_address;
  bool m_no_reverse_proxy = false;
  riro::http m_response;
  netbuf m_frame_buffer;
  netbuf m_tls_buffer;
  std::string m_original;
  std::string m_target;
  std::string m_additional;
  std::string m_server;
  std::string m_connection_service;
  riro::StorageLocation m_location;
  std::unique_ptr<connection_def> m_definition;
  mux_keys m_keys;
  std::set<long long> m_tls_channels;
  object<SSLFilter> m_tls_client;
  // When the first byte of the frame being received was buffered.
  long long m_frame_started = 0;
  std::string m_udp_destination;
};

}  // namespace vopa
