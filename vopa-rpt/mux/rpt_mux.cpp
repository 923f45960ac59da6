/*
 * Runs numbered channels over one relay transport. The owner's thread sends the request and then
 * waits on two semaphores, one for the response head and one for the connection keys, while the
 * transport's events fill in the members those waits check. Incoming bytes go to the head parser
 * until it is complete and afterwards through the frame buffer; channel 1 payloads are decrypted
 * and cut into frames a second time before dispatch hands them on. The big lock guards the shared
 * members. The response must have been applied before the TLS filter is first needed, since it
 * supplies the certificate.
 */
#include "mux/rpt_mux.h"

#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "base/ip_address.h"
#include "conn/additional_servers.h"
#include "conn/relay_target.h"
#include "conn/server_name.h"
#include "http/cgi_params.h"
#include "log/errlog.h"
#include "mux/mux_control.h"
#include "mux/mux_frame.h"
#include "mux/mux_request.h"
#include "mux/mux_response.h"
#include "mux/tls_record_pieces.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/big_lock.h"
#include "runtime/time_base.h"
#include "text/hex.h"
#include "tls/xyssl_ctx.h"
#include "runtime/notify_sink.h"

namespace vopa {
namespace {

const char log_area[] = "MUXV";
// With the default poll of 7000 ms, a link that has been silent since the wait began is given up
// at the third check, after about 21000 ms: 14000 is still within this limit.
constexpr long long keys_idle_limit_ms = 15000;
constexpr long long keys_total_limit_ms = 120000;

void log_line(const std::string& text) { errlog(log_area).log(0, text); }

// Serves the log only, so a head that cannot be printed becomes a placeholder and does not fail
// the handshake.
std::string head_text(const riro::http& head) {
  netbuf out;
  try {
    head.pop(out);
  } catch (const exception&) {
    return "(unprintable)";
  }
  return out.to_string();
}

}  // namespace

rptMux::rptMux(object<rptMuxSink> sink, std::string original, std::string target,
               std::string additional, std::string predefined_keys, riro::StorageLocation location,
               std::string connection_service)
    : m_sink(std::move(sink)),
      m_original(std::move(original)),
      m_target(std::move(target)),
      m_additional(std::move(additional)),
      m_connection_service(std::move(connection_service)),
      m_location(location),
      m_keys(predefined_keys) {
  m_response.is_request = false;
}

rptMux::~rptMux() = default;

void rptMux::allow_georeconnect() { m_georeconnect_allowed = true; }

void rptMux::allow_servicereconnect(const std::string& address, bool no_reverse_proxy) {
  m_service_address = address;
  m_no_reverse_proxy = no_reverse_proxy;
}

void rptMux::start_and_wait(object<rptTransport> transport, long timeout_seconds) {
  {
    // The transport must be stored before the request goes out, because received() drops all data
    // while m_transport is empty.
    big_lock_guard lock;
    m_transport = std::move(transport);
  }
  try {
    handshake(timeout_seconds);
  } catch (...) {
    // The transport holds this multiplexer as its sink: only a disconnect
    // ends that pair.
    disconnect();
    throw;
  }
}

void rptMux::handshake(long timeout_seconds) {
  mux_request request{.original = m_original,
                      .target = m_target,
                      .additional = m_additional,
                      .service_address = m_service_address,
                      .connection_service = m_connection_service,
                      .no_reverse_proxy = m_no_reverse_proxy,
                      .georeconnect_allowed = m_georeconnect_allowed};
  const std::string text = request.text();
  {
    // The flag is read back after text() has run and before anything is sent, so
    // apply_response_fields judges the relay's suggestion by the value the request ended up with.
    big_lock_guard lock;
    m_georeconnect_allowed = request.georeconnect_allowed;
  }
  log_line(format("sending request: [%1%]", text));
  current_transport()->send(netbuf::from_string(text));

  // The result of the wait is not looked at. After a timeout m_response_received is still false,
  // and after a disconnect m_response_ok is false, so the checks below cover both.
  m_response_ready.wait(timeout_seconds);
  std::string key_hash;
  {
    big_lock_guard lock;
    // The order matters. A full relay also leaves m_response_ok false, so it is tested first to
    // keep its own description, even if the link has broken since. A service reconnect wins over a
    // georeconnect when both were noted.
    if (m_response_received && m_relay_full) throw exception(relay_full_e);
    if (!m_response_received || !m_response_ok) throw exception::function("start_and_wait");
    if (!m_reconnect_address.empty()) throw servicereconnect{m_reconnect_address};
    if (m_georeconnect_signalled) throw georeconnect{};
    // A predefined hash goes before one cached for the grid. If neither exists, the message below
    // is still sent, with an empty hash.
    key_hash = m_keys.key("key_hash");
    if (!key_hash.empty()) {
      log_line(format("connection keys: predefined key_hash=[%1%]", riro::hexcode(key_hash)));
    } else {
      if (m_definition) key_hash = m_definition->get_grid_setting("key_hash");
      if (!key_hash.empty())
        log_line(format("connection keys: cached key_hash=[%1%]", riro::hexcode(key_hash)));
      else
        log_line("connection keys: no predefined or cached key_hash");
    }
  }
  // Channel 0 was put under TLS by apply_response_fields, so this send creates the TLS filter if
  // it does not exist yet and gets its handshake going.
  send(0, mux_control::connection_keys(key_hash), false);

  const long long start = relative_time();
  for (;;) {
    m_keys_ready.wait_ms(keys_poll_ms);
    const long long now = relative_time();
    big_lock_guard lock;
    if (m_keys_done) break;
    // A disconnect empties m_transport and posts m_keys_ready, so the wait ends early and the loop
    // leaves here without sitting out the poll.
    if (!m_transport) throw exception::function("start_and_wait");
    if (m_transport->last_received() + keys_idle_limit_ms < now ||
        start + keys_total_limit_ms < now) {
      log_line("SSL handshake timeout");
      throw exception::function("start_and_wait");
    }
    log_line("waiting for SSL handshake to complete...");
    // Bypasses TLS because the TLS handshake may still be running, and the engine would then hold
    // the ping back. The relay's answer is merely logged by dispatch; what keeps the loop going is
    // the transport's last_received.
    send(0, mux_control::ping_stealth(), true);
  }

  // The keychain may take seconds: here, on the owner's thread, without the
  // big lock.
  std::unique_ptr<mux_keys> keys;
  std::unique_ptr<connection_def> definition;
  {
    big_lock_guard lock;
    // Copies are taken under the lock, since events from the transport can change m_keys and
    // m_definition while the slow call runs.
    keys = std::make_unique<mux_keys>(m_keys);
    definition = std::make_unique<connection_def>(*m_definition);
  }
  keys->store_private_key(*definition);
}

std::string rptMux::get_server() const {
  big_lock_guard lock;
  return m_server;
}

std::string rptMux::udp_destination() {
  big_lock_guard lock;
  return m_udp_destination;
}

std::string rptMux::get_connection_def() {
  big_lock_guard lock;
  if (!m_definition) throw exception::function("get_connection_def");
  cgi_param_map map{{"grid_id", m_definition->get_grid_id()},
                    {"grid_conf", m_definition->grid_conf},
                    {"tv_protocol", m_definition->get_tv_protocol()}};
  return cgi_get_param(map, urlencode_strict);
}

// Works on a copy of the definition so that the key and certificate are looked up without the big
// lock.
void rptMux::get_c2c_ssl_keys(std::string* key, std::string* cert) {
  std::unique_ptr<connection_def> definition;
  {
    big_lock_guard lock;
    if (!m_definition) throw exception::function("get_c2c_ssl_keys");
    definition = std::make_unique<connection_def>(*m_definition);
  }
  if (key) {
    *key = mux_keys::private_key(*definition);
    if (key->empty()) throw exception::function("get_c2c_ssl_keys");
  }
  if (cert) {
    *cert = definition->get_grid_setting("key_cc_cert");
    if (cert->empty()) throw exception::function("get_c2c_ssl_keys");
  }
}

void rptMux::send(long long channel, const netbuf& data, bool bypass) {
  big_lock_guard lock;
  // Held here: a failing send may disconnect the multiplexer meanwhile.
  const object<rptTransport> transport = current_transport();
  if (bypass || m_tls_channels.count(channel) == 0) {
    transport->send(mux_frame::encode(channel, data));
    return;
  }
  const netbuf records = get_ssl_filter()->encrypt(mux_frame::encode(channel, data));
  // While the handshake runs the engine keeps the plaintext; the empty
  // channel-1 frame still goes out.
  if (records.empty()) {
    transport->send(mux_frame::encode(1, records));
    return;
  }
  send_tls_output(*transport, records);
}

// Used both for encrypted payloads and for what the engine itself wants to say while receiving.
// The caller holds the big lock, so the pieces of one output stay together and in order.
void rptMux::send_tls_output(rptTransport& transport, const netbuf& records) {
  for (const netbuf& piece : tls_record_pieces(records, mux_frame::max_payload(1))) {
    transport.send(mux_frame::encode(1, piece));
  }
}

long long rptMux::open_channel(std::string service, bool tls) {
  long long channel = 0;
  {
    big_lock_guard lock;
    // The counter starts at 1 and is raised first, so the first channel opened is 2; 0 carries
    // control messages and 1 carries TLS.
    channel = ++m_channel_counter;
    // Registered before the relay hears of the channel, so that already its first incoming frame
    // is refused if it comes outside TLS.
    if (tls) m_tls_channels.insert(channel);
  }
  send(0, mux_control::open(tls, service, channel), false);
  return channel;
}

void rptMux::ping(const netbuf& payload) { send(0, mux_control::ping(payload), false); }

void rptMux::disconnect() {
  errlog("vopa::rptMux::disconnect").log(0, "disconnect");
  object<rptTransport> transport;
  object<rptMuxSink> sink;
  {
    // Both handles are swapped out under the lock and used afterwards from the locals. A second or
    // nested call finds them empty, which is why the sink hears broken() once. The flags are
    // cleared before the posts below, so a woken handshake sees the failure.
    big_lock_guard lock;
    m_response_ok = false;
    m_keys_done = false;
    transport.swap(m_transport);
    sink.swap(m_sink);
  }
  if (transport) notify_sink("MUXV", [&] { transport->disconnect(); });
  if (sink) {
    notify_sink("MUXV", [&] { sink->broken(); });
  }
  // A failing post is swallowed because this also runs inside start_and_wait's catch block, where
  // a new exception would replace the one being rethrown.
  try {
    m_response_ready.post();
    m_keys_ready.post();
  } catch (...) {
  }
}

// Returns its own handle, so a caller can go on using the transport after the lock is released
// even if disconnect() empties the member meanwhile.
object<rptTransport> rptMux::current_transport() {
  big_lock_guard lock;
  object<rptTransport> transport = m_transport;
  transport.get();  // the empty-handle error
  return transport;
}

long long rptMux::last_received() { return current_transport()->last_received(); }
void rptMux::no_delay() { current_transport()->no_delay(); }
void rptMux::ioctl(const std::string& request, std::string& answer) {
  current_transport()->ioctl(request, answer);
}

// No exception passes back to the transport: a failure is noted and answered with a disconnect
// once this function's lock guard is gone. Data that comes after a disconnect is dropped.
void rptMux::received(const netbuf& data) {
  bool failed = false;
  try {
    big_lock_guard lock;
    if (!m_transport) return;
    if (m_response_received) {
      receive_frames(data);
    } else {
      handle_response(data);
    }
  } catch (const std::exception& e) {
    log_line(format("receiving failed: %1%", e.what()));
    failed = true;
  } catch (...) {
    failed = true;
  }
  if (failed) disconnect();
}

void rptMux::broken() { disconnect(); }

void rptMux::queue_empty() {
  object<rptMuxSink> sink;
  {
    big_lock_guard lock;
    sink = m_sink;
  }
  if (!sink) return;
  notify_sink("MUXV", [&] { sink->queue_empty(); });
}

void rptMux::handle_response(const netbuf& data) {
  netbuf rest;
  // Returns until the head is complete, which may take several calls; rest then holds the bytes
  // that followed it.
  if (!m_response.push(data, rest)) return;
  log_line(format("received response: [%1%]", head_text(m_response)));
  // Set before the fields are read, because reading can throw. The handshake then finds a response
  // that was received but is not OK and fails.
  m_response_received = true;
  const mux_response response = mux_response::read(m_response);
  log_line(format("response is %1%", response.accepted ? "OK" : response.full ? "FULL" : "FAILURE"));
  m_relay_full = response.full;
  if (response.accepted) {
    apply_response_fields(response);
    // Comes after the fields are applied, so that a throw in there leaves the response not OK.
    m_response_ok = true;
  }
  // The woken thread still needs the big lock, which received() holds, so it looks at the flags
  // only after the frames in rest have been handled.
  m_response_ready.post();
  // Frames that came with the head are handled now: the relay may send
  // nothing more until the client speaks.
  if (response.accepted && !rest.empty()) receive_frames(rest);
}

void rptMux::apply_response_fields(const mux_response& response) {
  m_definition = std::make_unique<connection_def>(response.grid_id, response.grid_name,
                                                  response.tv_protocol, m_location);
  m_keys.pin_grid(*m_definition, m_original);
  m_keys.choose_server_cert(*m_definition, response.key_cs);
  // From here on, control messages go inside channel 1 unless the sender asks for bypass.
  m_tls_channels.insert(0);

  std::string additional = response.additional;
  save_additional(m_original, additional);
  m_server = response.server;

  // A georeconnect is considered only when the public address differs from the saved one. Saving
  // the new address first means that the next connection from it finds no change and does not
  // signal again, which would otherwise repeat without end.
  if (ip_address::is_ip(response.public_ip) && response.public_ip != my_saved_ip(m_original)) {
    log_line(format("saving new public IP [%1%]", response.public_ip));
    save_my_ip(m_original, response.public_ip);
    if (!response.georeconnect.empty()) {
      if (m_georeconnect_allowed) {
        log_line("signalling georeconnect");
        m_georeconnect_signalled = true;
      } else {
        log_line("ignoring server's georeconnect suggestion!");
      }
    }
  }

  if (!m_service_address.empty()) {
    // The host part of the original destination: "relay:443" gives "relay". Without a colon, find
    // returns npos and the whole string is kept.
    const std::string own = m_original.substr(0, m_original.find(':'));
    log_line(format("service-address: %1%:%2% service-here:%3%", response.service_address,
                    response.service_ports, response.service_here));
    const std::string& address = response.service_address;
    if (!address.empty() && address != own) {
      if (!server_name_allowed(address, m_original)) {
        log_line(format("refusing service address [%1%] outside the relay's domain", address));
      } else if (m_sink && m_sink->service_address(address, response.service_ports)) {
        // The owner now connects to that address as its original destination:
        // it leads to this grid, so the next connection must present this
        // grid's pinned certificate, not one of its own choosing.
        try {
          m_keys.pin_grid(*m_definition, address);
          // With "Service-Here" at 1 this connection is kept, while 0 or -1 makes the handshake
          // throw servicereconnect. The address is noted only after pinning has succeeded, so a
          // failed pin leads to no reconnect.
          if (response.service_here != 1) m_reconnect_address = address;
        } catch (const exception&) {
          log_line(format("not following service address [%1%]", address));
        }
      }
    }
  }

  if (!response.udp_destination.empty()) {
    m_udp_destination = response.udp_destination;
    log_line(format("UDP destination [%1%]", m_udp_destination));
  }
}

void rptMux::receive_frames(const netbuf& data) {
  if (m_frame_buffer.empty()) m_frame_started = relative_time();
  m_frame_buffer.append(data);
  long long channel = 0;
  netbuf payload;
  // m_transport is tested each time round because handling a frame can disconnect the multiplexer,
  // and the frames left in the buffer must then not be delivered.
  while (m_transport && mux_frame::take(m_frame_buffer, channel, payload)) {
    const long long now = relative_time();
    // If the first byte was buffered at 1000 and the frame is taken at 1040, the delay is 40.
    // Bytes left over belong to the next frame, which then counts from 1040.
    const long long delay = now > m_frame_started ? now - m_frame_started : 0;
    // The next frame's delay counts from the moment this one was taken.
    if (!m_frame_buffer.empty()) m_frame_started = now;

    if (channel != 1) {
      // Plain frames on channel 0 are let through even though it is a TLS channel, because the
      // handshake's pings go out in plain. Messages that need protection are checked by dispatch's
      // secure flag.
      if (channel != 0 && m_tls_channels.count(channel) != 0) {
        log_line(format("dropping a plain frame on TLS channel %1%", channel));
        continue;
      }
      if (m_sink) {
        notify_sink("MUXV", [&] { m_sink->traffic(payload.size(), delay); });
      }
      dispatch(channel, payload, false);
      continue;
    }

    object<SSLFilter> tls = get_ssl_filter();
    const netbuf plain = tls->decrypt(payload);
    // Decrypting can make the engine produce records of its own, such as handshake answers. They
    // must go out even when no plaintext came of it, or the TLS handshake would stall.
    const netbuf output = tls->take_output();
    if (!output.empty()) send_tls_output(*current_transport(), output);
    // A frame inside TLS may be spread over several channel 1 payloads, so the plaintext is
    // collected in a member that outlives this call.
    m_tls_buffer.append(plain);
    long long inner_channel = 0;
    netbuf inner;
    while (m_transport && mux_frame::take(m_tls_buffer, inner_channel, inner)) {
      if (inner_channel == 1) {
        log_line("dropping a frame for channel 1 inside channel 1");
        continue;
      }
      if (m_sink) {
        notify_sink("MUXV", [&] { m_sink->traffic(payload.size(), delay); });
      }
      dispatch(inner_channel, inner, true);
    }
  }
}

void rptMux::dispatch(long long channel, netbuf& payload, bool secure) {
  // The local handle keeps the sink in place while it is being called, even if the call
  // disconnects the multiplexer and empties m_sink.
  const object<rptMuxSink> sink = m_sink;
  if (!sink) return;
  if (channel != 0) {
    notify_sink("MUXV", [&] { sink->received(channel, payload); });
    return;
  }
  const mux_control message = mux_control::decode(payload);
  switch (message.type) {
    case mux_control::kind::channel_closed:
      sink->channel_closed(message.channel);
      break;
    case mux_control::kind::channel_error:
      sink->channel_error(message.channel, message.text);
      break;
    case mux_control::kind::pong:
      sink->pong(message.payload);
      break;
    case mux_control::kind::pong_stealth:
      log_line("server seems to be still alive");
      break;
    case mux_control::kind::connection_keys:
    case mux_control::kind::connection_keys_cached:
      handle_keys(message, secure);
      break;
    case mux_control::kind::other:
      break;
  }
}

void rptMux::handle_keys(const mux_control& message, bool secure) {
  // Keys count only when they came inside channel 1. The throw ends up in received(), which
  // disconnects.
  if (!secure) {
    log_line("cannot update connection keys over insecure link");
    throw exception::function("handle");
  }
  if (message.type == mux_control::kind::connection_keys) {
    log_line("using server provided connection keys");
    // message is const and pop works on the buffer it is given, hence the copy.
    netbuf packed = message.payload;
    mux_keys::map offered;
    vopa_packet<mux_keys::map>::pop(packed, offered);
    m_keys.take_offered(offered);
  } else {
    log_line("using cached connection keys");
  }
  // The keys are saved and m_keys_done is set before the post, so the woken handshake finds the
  // flag and copies the final keys.
  if (m_definition) m_keys.save(*m_definition);
  m_keys_done = true;
  m_keys_ready.post();
}

// Created on first use and then kept, because the TLS state must carry on from call to call. The
// only certificate given to the context as trusted is the "key_cs" chosen from the response, and
// without one there is no TLS at all.
object<SSLFilter> rptMux::get_ssl_filter() {
  if (m_tls_client) return m_tls_client;
  const std::string certificate = m_keys.key("key_cs");
  if (certificate.empty()) {
    log_line("empty server cert");
    throw exception::function("get_ssl_filter");
  }
  object<xyssl_ctx> context(new xyssl_ctx);
  context->set_verify_peer(true);
  context->use_trusted_ca(certificate, "");
  m_tls_client = xyssl_create_filter(context, false);
  return m_tls_client;
}

}  // namespace vopa
