/*
 * Serves one connection of an RQ stream. Bytes gather in m_head until the request head is whole;
 * the handshake then yields a stream and an attachment number, and from there on the bytes are cut
 * into frames for that stream. received picks the phase from m_stream and stops reading once
 * m_done is set. The attachment number goes with each call on the stream, which lets the stream
 * tell this connection from a newer one.
 */
#include "tools/relay/rq_connection.h"

#include <optional>

#include "base/exception.h"
#include "tools/relay/http_answer.h"
#include "tools/relay/http_request_head.h"
#include "tools/relay/rq_stream.h"

namespace standin {
namespace {

// A decimal count as the client writes it; none for anything else.
std::optional<std::uint64_t> decimal(const std::string& text) {
  // Nineteen digits give at most 9999999999999999999, which is below 2^64, so stoull cannot go out
  // of range.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(text);
}

}  // namespace

std::string rq_refusal(int status) {
  return "HTTP/1.0 " + std::to_string(status) + " " + http_reason(status) +
         "\r\nContent-Length: 0\r\n\r\n";
}

rq_streams::connection::connection(rq_streams& streams, int number, std::string address)
    : m_streams(streams), m_number(number), m_address(std::move(address)) {}

void rq_streams::connection::received(tunnel_stream& stream, std::string_view bytes) {
  if (m_done) return;
  if (m_stream) {
    take_frames(stream, bytes);
    return;
  }
  m_head.append(bytes);
  take_head(stream);
}

void rq_streams::connection::take_head(tunnel_stream& stream) {
  std::optional<http_request_head> head;
  try {
    head = http_request_head::take(m_head, http_request_head::default_max_bytes);
    if (!head) return;  // incomplete
  } catch (const vopa::exception&) {
    // malformed or too large: refused below
  }
  const std::optional<std::uint64_t> state = head ? decimal(head->field("State")) : std::nullopt;
  // `!state` tests for presence, so a State of 0 is accepted. An empty Lb is passed on and not
  // refused.
  if (!head || head->method != "RQ" || head->field("Key").empty() || !state) {
    error("not an RQ request");
    refuse(stream, 400);
    return;
  }
  const rq_request request{head->field("Key"), *state, head->field("Lb")};
  const outcome result = m_streams.handshake(request, m_number, m_address, m_tunnel);
  if (!result.stream) {
    refuse(stream, result.status);
    return;
  }
  m_stream = result.stream;
  m_attachment = result.attachment;
  // Frames may arrive right behind the head. What is left in m_head is handled now, since no
  // further bytes need come to trigger it.
  take_frames(stream, std::exchange(m_head, {}));
}

void rq_streams::connection::take_frames(tunnel_stream& stream, std::string_view bytes) {
  m_frames.append(bytes);
  const std::uint64_t cut_after = m_streams.knobs().cut_after;
  bool data = false;
  try {
    while (std::optional<rq_frame> frame = m_frames.next()) {
      switch (frame->what) {
        case rq_frame::kind::data:
          data = true;
          switch (m_stream->deliver(m_attachment, frame->payload, cut_after)) {
            case rq_stream::delivery::taken:
              // Goes on with the while loop, to the next frame already buffered.
              continue;
            case rq_stream::delivery::cut:
              m_done = true;
              m_streams.emit(relay_event{"rq-cut", m_number,
                                         {{"stream", std::to_string(m_stream->number())},
                                          {"packets", std::to_string(cut_after)}}});
              stream.close();
              return;
            case rq_stream::delivery::ignored:
              // A newer connection carries the stream now.
              m_done = true;
              return;
          }
          break;
        case rq_frame::kind::ack:
          if (!m_stream->acknowledged(m_attachment, frame->count)) {
            m_done = true;
            error("acknowledgement of " + std::to_string(frame->count) + " packets out of range");
            // A count out of range ends the stream itself, not just this connection. The calls
            // before it set m_done and report the error.
            m_streams.finish(m_stream, m_number, "bad acknowledgement");
            stream.close();
            return;
          }
          break;
        case rq_frame::kind::ack_request:
          m_stream->acknowledge(m_attachment);
          break;
        case rq_frame::kind::other:
          break;
      }
    }
  } catch (const vopa::exception& e) {
    // Here only the connection is closed and finish is not called, unlike after a bad
    // acknowledgement.
    m_done = true;
    error(e.description());
    stream.close();
    return;
  }
  // One acknowledgement covers all the data frames of this call: three frames in one read are
  // answered once. An explicit request is answered at once in the loop.
  if (data) m_stream->acknowledge(m_attachment);
}

void rq_streams::connection::refuse(tunnel_stream& stream, int status) {
  // Set first, so that received drops whatever still arrives.
  m_done = true;
  stream.send(rq_refusal(status));
  stream.close();
}

void rq_streams::connection::error(const std::string& message) {
  std::vector<std::pair<std::string, std::string>> fields = {{"message", message}};
  if (m_stream) fields.emplace_back("stream", std::to_string(m_stream->number()));
  m_streams.emit(relay_event{"rq-error", m_number, std::move(fields)});
}

void rq_streams::connection::closed() {
  // There is no stream to detach when the connection ends before its handshake succeeds.
  if (m_stream) m_stream->detach(m_attachment);
  m_stream.reset();
  m_tunnel.reset();
}

}  // namespace standin
