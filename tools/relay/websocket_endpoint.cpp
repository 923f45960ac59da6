#include "tools/relay/websocket_endpoint.h"

#include <deque>
#include <optional>

#include "base/exception.h"
#include "tools/relay/connection_io.h"
#include "tools/relay/stream_session.h"
#include "tools/relay/websocket_frame.h"

namespace standin {
namespace {

// Close codes of RFC 6455.
constexpr int normal_closure = 1000;
constexpr int protocol_error = 1002;
constexpr int unsupported_data = 1003;
constexpr int message_too_big = 1009;

std::string close_frame(int code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  return make_websocket_frame(websocket_frame::close, std::string_view(payload, 2));
}

bool is_upgrade(const http_request_head& head) {
  return head.method == "GET" &&
         lower(head.field("Upgrade")).find("websocket") != std::string::npos &&
         lower(head.field("Connection")).find("upgrade") != std::string::npos &&
         head.field("Sec-WebSocket-Version") == "13" && !head.field("Sec-WebSocket-Key").empty();
}

// The client's side of the conversation after the upgrade: turns frames into
// stream bytes and answers control frames.
class frame_reader {
 public:
  frame_reader(connection_io& io, stream_session& session) : m_io(io), m_session(session) {}

  // Handles every complete frame in `buffer`; false when the connection is
  // to end, after a close frame has been sent.
  bool handle_all(std::string& buffer) {
    for (;;) {
      std::optional<websocket_frame> frame;
      try {
        frame = websocket_frame::take(buffer, websocket_max_payload);
      } catch (const vopa::exception&) {
        return refuse(message_too_big);
      }
      if (!frame) return true;
      if (!handle(*frame)) return false;
    }
  }

 private:
  bool handle(const websocket_frame& frame) {
    if (frame.rsv != 0) return refuse(protocol_error);
    if (frame.opcode >= websocket_frame::close) {
      if (!frame.fin || frame.payload.size() > 125) return refuse(protocol_error);
      switch (frame.opcode) {
        case websocket_frame::close:
          // Echo the client's status code, as RFC 6455 asks.
          m_io.write_all(make_websocket_frame(websocket_frame::close, frame.payload.substr(0, 2)));
          return false;
        case websocket_frame::ping:
          m_io.write_all(make_websocket_frame(websocket_frame::pong, frame.payload));
          return true;
        case websocket_frame::pong:
          m_session.deliver_pong(frame.payload);
          return true;
        default:
          return refuse(protocol_error);
      }
    }
    switch (frame.opcode) {
      case websocket_frame::binary:
        if (m_in_message) return refuse(protocol_error);
        break;
      case websocket_frame::continuation:
        if (!m_in_message) return refuse(protocol_error);
        break;
      case websocket_frame::text:
        // The tunnel carries bytes only.
        return refuse(unsupported_data);
      default:
        return refuse(protocol_error);
    }
    m_in_message = !frame.fin;
    m_session.deliver(frame.payload);
    return true;
  }

  bool refuse(int code) {
    m_io.write_all(close_frame(code));
    return false;
  }

  connection_io& m_io;
  stream_session& m_session;
  bool m_in_message = false;  // a binary message waits for its FIN frame
};

// Each queued send becomes binary frames of at most the largest payload;
// unframed bytes go as they are.
void write_queued(connection_io& io, const std::deque<stream_outbox::item>& items) {
  for (const stream_outbox::item& item : items) {
    if (!item.framed) {
      io.write_all(item.bytes);
      continue;
    }
    for (std::size_t at = 0; at < item.bytes.size(); at += websocket_max_payload) {
      const std::string_view piece = std::string_view(item.bytes).substr(at, websocket_max_payload);
      io.write_all(make_websocket_frame(websocket_frame::binary, piece));
    }
  }
}

}  // namespace

void serve_websocket(connection_io& io, const http_request_head& head, std::string& buffer,
                     const http_answer& answer, const stream_handler_factory& make) {
  if (!is_upgrade(head)) {
    send_refusal(io, 400, answer);
    return;
  }
  const http_fields fields = {
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Accept", websocket_accept(head.field("Sec-WebSocket-Key"))}};
  send_head(io, response_head(101, fields, answer), answer);
  if (answer.close_after_head) return;

  stream_session session("websocket", make);
  outbox_attachment attached(session.outbox(), io);
  frame_reader reader(io, session);
  for (;;) {
    // Chunks of a frame's largest payload keep a send's frames as large as
    // they may be.
    session.outbox().write_turn(
        io, websocket_max_payload,
        [&](const std::deque<stream_outbox::item>& items) { write_queued(io, items); });
    if (session.outbox().finished()) {
      io.write_all(close_frame(normal_closure));
      return;
    }
    if (!reader.handle_all(buffer)) return;
    session.end_head_deadline(io);
    if (io.read_some(buffer) == connection_io::wait_result::closed) return;
  }
}

}  // namespace standin
