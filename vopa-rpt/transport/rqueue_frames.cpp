/*
 * Builds outgoing frames by putting varint headers in front of a body, and cuts incoming bytes
 * back into frames. The reader keeps its unparsed bytes and its parse state between calls, so a
 * frame may arrive in pieces. One append can complete several frames, so next has to be called
 * until it returns false.
 */
#include "transport/rqueue_frames.h"

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/vint.h"

namespace vopa {
namespace {

// 00, the body length, the body.
netbuf control_frame(netbuf body) {
  // Each push goes to the front, so the length is added first and the 0 last; the length must be
  // taken before either is there.
  vint_push(body, static_cast<unsigned long long>(body.size()), false);
  vint_push(body, 0, false);
  return body;
}

}  // namespace

void rq_frame_data(netbuf& payload) {
  vint_push(payload, static_cast<unsigned long long>(payload.size()) + 1, false);
}

netbuf rq_ack_frame(unsigned long long count) {
  netbuf body;
  vopa_packet<unsigned long long>::push(body, count);
  vopa_packet<int>::push(body, rq_control_ack);
  return control_frame(std::move(body));
}

netbuf rq_ack_request_frame() {
  netbuf body;
  vopa_packet<int>::push(body, rq_control_ack_request);
  return control_frame(std::move(body));
}

void rq_frame_reader::append(netbuf& data) { input.append_move(data); }

bool rq_frame_reader::next(rq_frame& frame) {
  for (;;) {
    unsigned long long header = 0;
    int header_size = 0;
    if (!vint_read_front(input, header, header_size)) return false;
    // A data header is at least 1, so 0 marks a control frame. The marker is consumed at once and
    // remembered in parse_state, and a frame split right after it resumes at its length.
    if (parse_state == 0 && header == 0) {
      parse_state = 1;
      input.erase_front(header_size);
      continue;
    }
    const bool control = parse_state == 1;
    // Header 4 announces 3 payload bytes; a data header of 0 was taken above, so the subtraction
    // cannot wrap.
    const unsigned long long length = control ? header : header - 1;
    // Checked at the header: a peer must not make the stream wait for, and
    // hold, more than one bounded frame.
    if (length > static_cast<unsigned long long>(control ? rq_max_control_body : rq_max_data_frame))
      throw exception::function("rq_frame");
    // The limit check comes first, so the cast and the sum fit an int.
    const int whole = header_size + static_cast<int>(length);
    if (input.size() < whole) return false;
    frame.control = control;
    frame.body = netbuf(input, header_size, static_cast<int>(length));
    input.erase_front(whole);
    parse_state = 0;
    return true;
  }
}

void rq_frame_reader::reset() {
  input.clear();
  parse_state = 0;
}

}  // namespace vopa
