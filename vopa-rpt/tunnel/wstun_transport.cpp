#include "tunnel/wstun_transport.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "runtime/notify_sink.h"
#include "runtime/post_job.h"

namespace vopa {
namespace {

constexpr const char* log_area = "WebSocket tunnel";

constexpr int opcode_continuation = 0;
constexpr int opcode_text = 1;
constexpr int opcode_binary = 2;
constexpr int opcode_close = 8;
constexpr int opcode_ping = 9;
constexpr int opcode_pong = 10;

websocket_frame_header_13 unmasked_header(bool fin, int opcode, int length) {
  websocket_frame_header_13 header;
  header.fin = fin;
  header.opcode = opcode;
  header.payload_length = static_cast<uint64_t>(length);
  return header;
}

// Puts the header in front of the payload, in room reserved there.
void put_header_in_front(netbuf& payload, const websocket_frame_header_13& header) {
  char* at = payload.allocate_front(static_cast<int>(header.size_in_bytes()));
  header.dump(at);
}

// The bytes as complete binary frames of at most wstun_max_payload bytes
// each; the payload bytes are shared, not copied. data is left empty.
netbuf binary_frames(netbuf& data) {
  const int size = data.size();
  netbuf frames;
  if (size <= wstun_max_payload) {
    frames.swap(data);
    put_header_in_front(frames, unmasked_header(true, opcode_binary, size));
    return frames;
  }
  for (int at = 0; at < size; at += wstun_max_payload) {
    const int length = std::min(wstun_max_payload, size - at);
    const websocket_frame_header_13 header = unmasked_header(true, opcode_binary, length);
    char* room = frames.allocate_back(static_cast<int>(header.size_in_bytes()));
    header.dump(room);
    frames.append(netbuf(data, at, length));
  }
  data.clear();
  return frames;
}

}  // namespace

// The token of a queued pong. Its release means the pong has been written or
// dropped with the connection; that may happen on any thread, so the tunnel
// hears of it on its executor. It also holds the token of the ping's bytes,
// which stay unhandled until the answer is out.
class c_wstun::pong_done : public refc_obj_class {
 public:
  pong_done(refc_obj<c_wstun> owner, netmt_packet_handled ping_token)
      : m_owner(std::move(owner)), m_ping_token(std::move(ping_token)) {}

  ~pong_done() override {
    struct written {
      refc_obj<c_wstun> owner;
      void run() { owner->pong_written(); }
    };
    try {
      post_job(m_owner->m_lower->executor(), std::make_unique<written>(written{m_owner}));
    } catch (...) {
      // No executor left: the connection is gone and no pong is needed.
    }
  }

 private:
  refc_obj<c_wstun> m_owner;
  netmt_packet_handled m_ping_token;
};

c_wstun::c_wstun(refc_obj<i_netmt_transport> lower) : m_lower(std::move(lower)) {}

c_wstun::~c_wstun() = default;

void c_wstun::send(netbuf& data, netmt_packet_handled& token) {
  // An empty send writes nothing and only waits for the sends before it, as
  // on every transport; it is not an empty message.
  if (data.empty()) {
    m_lower->send(data, token);
    return;
  }
  netbuf frames = binary_frames(data);
  m_lower->send(frames, token);
}

void c_wstun::disconnect() { m_lower->disconnect(); }

vopa::executor c_wstun::executor() { return m_lower->executor(); }

void c_wstun::ioctl(const std::string& request, std::string& reply) { m_lower->ioctl(request, reply); }

void c_wstun::received(netbuf& data, netmt_packet_handled& token) {
  refc_obj<c_wstun> hold(this);
  if (!m_user) return;
  try {
    m_inbox.append_move(data);
    while (m_user) {
      websocket_frame_header_13 header;
      netbuf payload;
      if (!parse_websocket_frame(header, payload, m_inbox, wstun_max_payload)) return;
      take_frame(header, payload, token);
    }
  } catch (const exception& e) {
    fail(e);
  } catch (...) {
    fail(exception::function("received"));
  }
}

void c_wstun::take_frame(const websocket_frame_header_13& header, netbuf& payload,
                         netmt_packet_handled& token) {
  // No extension is negotiated, so no RSV bit may be set.
  if (header.rsv1 || header.rsv2 || header.rsv3) throw exception::function("received");
  switch (header.opcode) {
    case opcode_binary:
    case opcode_text:
      if (m_fragment) throw exception::function("received");
      if (!header.fin) {
        m_fragment = fragment{header.opcode, netbuf()};
        m_fragment->data.swap(payload);
        return;
      }
      // The relay stream is binary; a text message is a protocol fault.
      if (header.opcode == opcode_text) throw exception::function("received");
      deliver(payload, token);
      return;
    case opcode_continuation:
      take_continuation(header, payload, token);
      return;
    case opcode_ping:
      if (static_cast<uint64_t>(payload.size()) != header.payload_length)
        throw exception::function("send");
      answer_ping(payload, token);
      return;
    case opcode_close:
      throw exception::function("received");
    case opcode_pong:
    default:
      return;
  }
}

void c_wstun::take_continuation(const websocket_frame_header_13& header, netbuf& payload,
                                netmt_packet_handled& token) {
  if (!m_fragment) throw exception::function("received");
  // Checked before appending, so the record never holds more than the limit.
  if (payload.size() > wstun_max_payload - m_fragment->data.size()) throw exception::function("received");
  m_fragment->data.append_move(payload);
  if (!header.fin) return;
  fragment message = std::move(*m_fragment);
  m_fragment.reset();
  if (message.type != opcode_binary) throw exception::function("received");
  deliver(message.data, token);
}

void c_wstun::deliver(netbuf& payload, const netmt_packet_handled& token) {
  const refc_obj<i_netmt_sink> user = m_user;
  netmt_packet_handled copy(token);
  notify_sink(log_area, [&] { user->received(payload, copy); });
}

void c_wstun::answer_ping(netbuf& payload, const netmt_packet_handled& token) {
  ping answer{netbuf(), token};
  answer.payload.swap(payload);
  if (m_pong_queued) {
    // Replaces an older unanswered ping, whose token is released here.
    m_unanswered = std::move(answer);
    return;
  }
  send_pong(answer);
}

void c_wstun::send_pong(ping& answer) {
  netbuf frame;
  frame.swap(answer.payload);
  put_header_in_front(frame, unmasked_header(true, opcode_pong, frame.size()));
  netmt_packet_handled token =
      make_packet_handled(new pong_done(refc_obj<c_wstun>(this), std::move(answer.token)));
  // Set before the send: the token may come back before it returns.
  m_pong_queued = true;
  m_lower->send(frame, token);
}

void c_wstun::pong_written() {
  m_pong_queued = false;
  if (!m_unanswered || !m_user) return;
  ping next = std::move(*m_unanswered);
  m_unanswered.reset();
  try {
    send_pong(next);
  } catch (const exception& e) {
    fail(e);
  } catch (...) {
    fail(exception::function("send"));
  }
}

void c_wstun::error(const exception& reason) {
  refc_obj<i_netmt_sink> user;
  user.swap(m_user);
  m_inbox.clear();
  m_fragment.reset();
  m_unanswered.reset();
  if (user) notify_sink(log_area, [&] { user->error(reason); });
}

void c_wstun::fail(const exception& reason) {
  error(reason);
  // The user sink has heard that the connection is over, so nobody would
  // close lower otherwise.
  try {
    m_lower->disconnect();
  } catch (...) {
  }
}

void c_wstun::queue_empty() {
  if (m_user) m_user->queue_empty();
}

c_wstun::start_session::start_session(refc_obj<i_netmt_connect_sink> sink) : m_sink(std::move(sink)) {}

void c_wstun::start_session::failed(const exception& reason) { m_sink.failed(reason); }

void c_wstun::start_session::connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) {
  const refc_obj<i_netmt_connect_sink> caller = m_sink.take_or_close(transport);
  if (!caller) return;
  refc_obj<c_wstun> tunnel(new c_wstun(std::move(transport)));
  sink = tunnel;
  try {
    caller->connected(tunnel, tunnel->m_user);
  } catch (...) {
    tunnel->disconnect();
    throw;
  }
}

}  // namespace vopa
