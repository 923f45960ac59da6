/*
 * Runs one stream from its request head to its end. received passes bytes to take_head until a
 * head is accepted, then to take_frames, which unwraps channel 1 and gives each frame to dispatch;
 * that leads to control for channel 0 and to a service for the others. opened must come first,
 * since it makes the m_link that replies go through. Once m_ignoring is set, received discards
 * whatever still arrives.
 */
#include "tools/relay/mux_session.h"

#include <atomic>

#include "base/exception.h"
#include "tools/relay/http_request_head.h"
#include "tools/relay/mux_control.h"
#include "tools/relay/mux_keys.h"
#include "tools/relay/mux_link.h"

namespace standin {

// A channel's handle for its service. It holds the link only weakly, so a
// service that keeps it past the stream's end sends into nothing.
class mux_session::channel_handle final : public mux_channel {
 public:
  // `secure`: the channel's data go inside TLS; `control_secure`: the path
  // its open came on, which its "channel-closed" or "channel-error" takes.
  channel_handle(std::weak_ptr<mux_link> link, long long number, bool secure, bool control_secure)
      : m_link(std::move(link)),
        m_number(number),
        m_secure(secure),
        m_control_secure(control_secure) {}

  void send(std::string_view bytes) override {
    if (m_ended) return;
    if (const std::shared_ptr<mux_link> link = m_link.lock())
      link->send(static_cast<std::uint64_t>(m_number), bytes, m_secure);
  }
  void close() override { end(mux_reply::channel_closed(m_number)); }
  void fail(const std::string& text) override { end(mux_reply::channel_error(m_number, text)); }
  void break_stream() override {
    // close, fail and break_stream share this exchange, so only the first of them sends anything.
    if (m_ended.exchange(true)) return;
    // Not secure, so the bytes go out on channel 1 as they are, past the TLS session.
    if (const std::shared_ptr<mux_link> link = m_link.lock()) link->send(1, "\xff broken", false);
  }
  long long number() const override { return m_number; }
  std::size_t held_bytes() const override {
    const std::shared_ptr<mux_link> link = m_link.lock();
    // With the link gone nothing is held, which agrees with when_held_at_most running `then` at
    // once.
    return link ? link->held_bytes() : 0;
  }
  void when_held_at_most(std::size_t most, std::function<void()> then) override {
    if (const std::shared_ptr<mux_link> link = m_link.lock())
      link->when_held_at_most(most, std::move(then));
    else
      then();
  }
  bool ended() const { return m_ended; }

 private:
  void end(const std::string& control) {
    // The flag is set before the message goes out, so a send that starts from here on is stopped.
    if (m_ended.exchange(true)) return;
    if (const std::shared_ptr<mux_link> link = m_link.lock()) link->send(0, control, m_control_secure);
  }

  const std::weak_ptr<mux_link> m_link;
  const long long m_number;
  const bool m_secure;
  const bool m_control_secure;
  // Atomic because a service may end the channel on its own thread while the serving thread asks
  // ended().
  std::atomic<bool> m_ended{false};
};

namespace {

const char* answer_name(mux_answer_kind kind) {
  switch (kind) {
    case mux_answer_kind::accept:
      return "accept";
    case mux_answer_kind::redirect:
      return "redirect";
    case mux_answer_kind::no_protocol:
      return "no protocol";
    case mux_answer_kind::bad_connection_data:
      return "bad connection data";
    case mux_answer_kind::server_error:
      return "server error";
    case mux_answer_kind::silence:
      break;
  }
  // Outside the switch, so that every path returns a name.
  return "silence";
}

}  // namespace

mux_session::mux_session(const mux_settings& settings, const tls_server& tls, int connection,
                         std::shared_ptr<connection_control> control, mux_event_sink events)
    : mux_session(settings, tls, connection, std::move(control), std::move(events),
                  settings.answer) {}

// settings and tls are kept as references and must outlive the session.
mux_session::mux_session(const mux_settings& settings, const tls_server& tls, int connection,
                         std::shared_ptr<connection_control> control, mux_event_sink events,
                         mux_answer_kind answer)
    : m_settings(settings),
      m_answer(answer),
      m_tls(tls),
      m_context{connection, std::move(events), std::move(control),
                [this](long long number, const std::string& service) {
                  // The lookup captures this, so a service must not call it once the session is
                  // gone.
                  return find_channel(number, service);
                }} {}

mux_session::~mux_session() = default;

void mux_session::opened(const std::shared_ptr<tunnel_stream>& stream) {
  // The session is the link's lasting owner and the handles hold it weakly, so the reset in
  // closed() cuts them all off.
  m_link = std::make_shared<mux_link>(stream, m_tls);
}

void mux_session::received(tunnel_stream& stream, std::string_view bytes) {
  if (m_ignoring) return;
  try {
    if (m_head_done)
      take_frames(bytes);
    else
      take_head(stream, bytes);
  } catch (const vopa::exception& e) {
    // Set before the close, so that later bytes cannot reach a frame reader that has already
    // thrown.
    m_ignoring = true;
    event("error", {{"message", e.description()}});
    stream.close();
  }
}

void mux_session::closed() {
  // Services are told while the link still exists. A service is null when its factory threw after
  // open had made the entry.
  for (auto& [number, channel] : m_channels)
    if (channel.service) channel.service->closed();
  m_channels.clear();
  m_link.reset();
}

void mux_session::take_head(tunnel_stream& stream, std::string_view bytes) {
  m_head.append(bytes);
  std::optional<http_request_head> head;
  try {
    head = http_request_head::take(m_head, http_request_head::default_max_bytes);
    if (!head) return;  // incomplete
  } catch (const vopa::exception&) {
    // malformed or too large: answered below
  }
  // An incomplete head has returned already, so an empty one here means that take threw.
  if (!head || head->method != "MUXV2") {
    m_ignoring = true;
    event("error", {{"message", "not a MUXV2 request"}});
    stream.send("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    stream.close();
    return;
  }
  m_head_done = true;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"target", head->field("Connection-Target")}};
  if (m_answer != mux_answer_kind::accept)
    fields.emplace_back("answer", answer_name(m_answer));
  // Goes out before any frame, since the client reads the head first. For silence the string is
  // empty.
  stream.send(mux_answer_head(m_settings.grid, m_settings.server, m_answer,
                              m_settings.extra_answer_fields));
  event("mux", std::move(fields));
  if (m_answer == mux_answer_kind::silence) {
    // The stream is left open here, so the client waits for an answer instead of seeing an end.
    m_ignoring = true;
    return;
  }
  if (m_answer == mux_answer_kind::redirect || m_answer == mux_answer_kind::server_error) {
    m_ignoring = true;
    stream.close();
    return;
  }
  // The kinds without "Protocol" or with bad connection data get here too, and their frames are
  // served as after an accept.
  if (m_settings.keys_on_plain_channel)
    m_link->send(0, mux_reply::connection_keys(connection_keys_with_hash(m_settings.connection_keys)),
                 false);
  // Frame bytes may have come together with the head; take left them in m_head, and they are
  // handled now rather than at the next receive.
  take_frames(std::exchange(m_head, {}));
}

void mux_session::take_frames(std::string_view bytes) {
  m_plain.append(bytes);
  while (std::optional<mux_frame> frame = m_plain.next()) {
    if (frame->channel != 1) {
      dispatch(*frame, false);
      continue;
    }
    // Inner frames need not line up with outer ones: one may span several TLS payloads, so m_inner
    // keeps the unfinished part between calls.
    m_inner.append(m_link->receive_tls(frame->payload));
    while (std::optional<mux_frame> inner = m_inner.next()) {
      if (inner->channel == 1)
        drop(1, "inner frame on channel 1");
      else
        dispatch(*inner, true);
    }
  }
}

void mux_session::dispatch(const mux_frame& frame, bool secure) {
  if (frame.channel == 0) {
    control(frame.payload, secure);
    return;
  }
  // A number from 2^63 up turns negative in the cast and finds nothing, as open refuses numbers
  // below 2.
  const auto found = m_channels.find(static_cast<long long>(frame.channel));
  // An ended channel keeps its entry until the stream ends, so being found is not enough, and its
  // number cannot be opened again.
  if (found == m_channels.end() || found->second.handle->ended()) {
    drop(frame.channel, "channel not open");
    return;
  }
  open_channel& channel = found->second;
  // A channel 5 opened with TLS takes frames from inside channel 1 only; a plain frame for 5 stops
  // here.
  if (channel.secure != secure) {
    drop(frame.channel, secure ? "TLS frame on a plain channel" : "plain frame on a TLS channel");
    return;
  }
  channel.service->received(*channel.handle, frame.payload);
}

void mux_session::control(const std::string& message, bool secure) {
  // A message that does not decode throws through to received, which ends the stream.
  const mux_control request = mux_control::decode(message);
  if (request.command == "ping-stealth") {
    m_link->send(0, mux_reply::pong_stealth(), secure);
  } else if (request.command == "ping") {
    m_link->send(0, mux_reply::pong(request.data), secure);
  } else if (request.command == "open") {
    open(request.channel, request.service, request.tls, secure);
  } else if (request.command == "connection-keys") {
    // Only the request is dropped; the stream goes on.
    if (!secure) {
      drop(0, "connection keys outside TLS");
      return;
    }
    const std::map<std::string, std::string> keys =
        connection_keys_with_hash(m_settings.connection_keys);
    // An empty or outdated hash gets the whole map. at() finds its entry because
    // connection_keys_with_hash has just set it.
    const bool cached = !request.data.empty() && request.data == keys.at("key_hash");
    m_link->send(0, cached ? mux_reply::connection_keys_cached() : mux_reply::connection_keys(keys),
                 true);
    event("connection-keys", {{"answer", cached ? "connection-keys-cached" : "connection-keys"}});
  }
}

void mux_session::open(long long number, const std::string& name, bool tls, bool secure) {
  const std::string channel_text = std::to_string(number);
  const auto service = m_settings.services.find(name);
  std::string refusal;
  // Channel 0 carries control and 1 carries TLS, so services start at 2. The first test that fails
  // gives the text: opening 1 for an unknown service reports the channel.
  if (number < 2)
    refusal = "channel " + channel_text + " cannot be opened";
  else if (m_channels.count(number) != 0)
    refusal = "channel " + channel_text + " is open";
  else if (service == m_settings.services.end())
    refusal = "unknown service " + name;
  if (!refusal.empty()) {
    m_link->send(0, mux_reply::channel_error(number, refusal), secure);
    event("open", {{"service", name}, {"channel", channel_text}, {"result", refusal}});
    return;
  }
  // A reference into a std::map stays valid while other entries are added.
  open_channel& channel = m_channels[number];
  channel.name = name;
  // tls is the path of the channel's data, secure the path of this request. They may differ: a
  // plain "open" that asks for TLS gets its data inside channel 1 but its "channel-closed" on
  // plain channel 0.
  channel.secure = tls;
  // Set before the service is made, because the factory receives the lookup of m_context, which
  // reads the handle of the entry it finds.
  channel.handle = std::make_shared<channel_handle>(m_link, number, tls, secure);
  channel.service = service->second(m_context);
  if (tls && m_settings.plain_frame_on_tls_channel)
    m_link->send(static_cast<std::uint64_t>(number), "injected", false);
  channel.service->opened(channel.handle);
  // Told once the service holds the channel, so whoever waits for it can
  // use the channel at once (pair it, push to it).
  event("open", {{"service", name}, {"channel", channel_text}, {"tls", tls ? "1" : "0"}});
}

std::shared_ptr<mux_channel> mux_session::find_channel(long long number,
                                                      const std::string& service) const {
  // The name has to match as well, so a number alone does not lead to another service's channel.
  const auto found = m_channels.find(number);
  if (found == m_channels.end() || found->second.name != service || found->second.handle->ended())
    return nullptr;
  return found->second.handle;
}

// Only reports; the channel and the stream stay as they were.
void mux_session::drop(std::uint64_t channel, const std::string& reason) {
  event("frame-dropped", {{"channel", std::to_string(channel)}, {"reason", reason}});
}

void mux_session::event(const std::string& name,
                        std::vector<std::pair<std::string, std::string>> fields) {
  // The sink may be empty, and calling an empty std::function throws.
  if (m_context.events) m_context.events(name, std::move(fields));
}

}  // namespace standin
