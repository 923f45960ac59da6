#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/relay/mux_answer.h"
#include "tools/relay/mux_frame.h"
#include "tools/relay/mux_service.h"
#include "tools/relay/stream_handler.h"

namespace standin {

class mux_link;
class tls_server;

// What a relay's MUXV2 streams share.
struct mux_settings {
  mux_grid grid;
  // The "Server" field; the client takes its third word as the name.
  std::string server = "qortesna-relay 1 standin";
  // Handed out on "connection-keys", with their "key_hash" added.
  std::map<std::string, std::string> connection_keys;
  mux_service_table services;

  // Knobs for tests of a client's handshake and channels.
  mux_answer_kind answer = mux_answer_kind::accept;
  // When above 0, only that many MUXV2 streams, counted from the relay's
  // start, get `answer`; later ones are accepted.
  int answer_streams = 0;
  // Fields added to the answer head, each ending in CRLF.
  std::string extra_answer_fields;
  // The grid's key_cs stays empty even when the relay has a CA.
  bool no_key_cs = false;
  // Right after the answer, the connection keys in a plain frame on
  // channel 0, where a client must not take them.
  bool keys_on_plain_channel = false;
  // Each channel opened with TLS first gets the plain frame "injected",
  // which a client must not deliver.
  bool plain_frame_on_tls_channel = false;
};

// One MUXV2 stream on the relay's side, from the request head on. The
// relay's inner working is not known, so this is the simplest thing that
// answers what the client sends:
// - the head "MUXV2 / HTTP/1.0" and its fields are taken as they come and
//   answered with mux_answer_head (the settings' kind: after a redirect the
//   stream ends, after silence nothing more is read or sent, after a server
//   error the stream ends); any other head
//   gets 400 and the end.
// - then frames. Plain channel 0 and the plaintext channel 0 inside TLS
//   channel 1 carry control messages: "ping-stealth" -> "pong-stealth",
//   "ping" -> "pong" with its payload, "open" -> the channel is served by
//   the service of that name, or "channel-error" when there is none;
//   "connection-keys" (only inside TLS) -> "connection-keys" with the keys,
//   or "connection-keys-cached" when the client sent their current hash.
//   Replies take the path their request came on; unknown commands are
//   ignored.
// - a frame for a channel that is not open, or on the other path than the
//   one its channel was opened for (plain frames for a TLS channel among
//   them), is dropped with the event "frame-dropped"; so are inner frames on
//   channel 1 and keys asked for outside TLS.
// - a frame or TLS fault ends the stream with the event "error".
// Events: "mux" once the answer is out (with "target", the request's
// "Connection-Target", and "answer" unless it accepted), "open" per open
// asked for, once its service has the channel (with "service", "channel"
// and "tls", or "result" with the refusal's text), "connection-keys" with
// the answer given, "frame-dropped" (with "channel" and "reason") and
// "error" (with "message").
class mux_session final : public stream_handler {
 public:
  // `connection`: the relay's number of the connection, and `control` its
  // handle (null when the stream spans connections), for the services.
  mux_session(const mux_settings& settings, const tls_server& tls, int connection,
              std::shared_ptr<connection_control> control, mux_event_sink events);
  // The same with `answer` in place of the settings' one.
  mux_session(const mux_settings& settings, const tls_server& tls, int connection,
              std::shared_ptr<connection_control> control, mux_event_sink events,
              mux_answer_kind answer);
  ~mux_session() override;

  void opened(const std::shared_ptr<tunnel_stream>& stream) override;
  void received(tunnel_stream& stream, std::string_view bytes) override;
  void closed() override;
  // Until the request head is complete (or refused).
  bool head_pending() const override { return !m_head_done && !m_ignoring; }

 private:
  class channel_handle;
  struct open_channel {
    std::string name;  // of its service
    bool secure;
    std::shared_ptr<channel_handle> handle;
    std::unique_ptr<mux_service> service;
  };

  void take_head(tunnel_stream& stream, std::string_view bytes);
  void take_frames(std::string_view bytes);
  void dispatch(const mux_frame& frame, bool secure);
  void control(const std::string& message, bool secure);
  void open(long long number, const std::string& name, bool tls, bool secure);
  void drop(std::uint64_t channel, const std::string& reason);
  std::shared_ptr<mux_channel> find_channel(long long number, const std::string& service) const;
  void event(const std::string& name, std::vector<std::pair<std::string, std::string>> fields);

  const mux_settings& m_settings;
  const mux_answer_kind m_answer;
  const tls_server& m_tls;
  const mux_service_context m_context;
  std::shared_ptr<mux_link> m_link;
  bool m_head_done = false;
  bool m_ignoring = false;  // after a fault or a silent answer
  std::string m_head;
  mux_frame_reader m_plain;
  mux_frame_reader m_inner;
  std::map<long long, open_channel> m_channels;
};

}  // namespace standin
