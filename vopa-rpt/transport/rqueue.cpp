/*
 * Implements a resumable stream with numbered packets. User packets enter sent_queue, the cursor
 * sent walks over them as they go out, and received_ok erases them once acknowledged, so
 * reconnected can move the cursor back over whatever is left. Incoming bytes pass through the
 * frame reader into received_queue, where pop_for_user collects them.
 */
#include "transport/rqueue.h"

#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "runtime/time_base.h"

namespace vopa {

rqueue::rqueue() : last_ack_time(relative_time()) {}

// The maps' entries release their buffers and tokens.
rqueue::~rqueue() = default;

void rqueue::push_by_user(netbuf& data, netmt_packet_handled& token) {
  entry e;
  // Measured before framing, so that sent_bytes counts payload only and received_ok later
  // subtracts the same amount.
  e.payload_size = data.size();
  rq_frame_data(data);
  e.buffer.swap(data);
  e.token = std::move(token);
  // The counter moves only after the insertion, so if that throws, last_in_buffer still matches
  // the map.
  sent_queue.emplace(last_in_buffer + 1, std::move(e));
  ++last_in_buffer;
  sent_bytes += static_cast<unsigned long long>(sent_queue.rbegin()->second.payload_size);
}

bool rqueue::pop_for_network(netbuf& out, netmt_packet_handled& token) {
  const auto next = sent_queue.find(sent + 1);
  if (next == sent_queue.end()) {
    if (!ack_requested || unacked_bytes == 0) return false;
    flush_packet(out);
    return true;
  }
  const bool ack_due = unacked_bytes != 0 && (unacked_bytes > ack_after_bytes ||
                                              relative_time() - last_ack_time >= ack_after_ms);
  if (ack_due) {
    flush_packet(out);
    out.append(next->second.buffer);
  } else {
    // Copied rather than moved, because the entry has to survive for a resend until it is
    // acknowledged.
    out = next->second.buffer;
  }
  token = std::move(next->second.token);
  ++sent;
  return true;
}

void rqueue::push_by_network(netbuf& data, netmt_packet_handled& token) {
  reader.append(data);
  rq_frame frame;
  while (reader.next(frame)) {
    // Control frames skip the numbering, so received counts data packets only, as the handshake's
    // State requires.
    if (frame.control) {
      handle_control(frame.body);
      continue;
    }
    unacked_bytes += static_cast<unsigned long long>(frame.body.size());
    ++received;
    entry e;
    e.payload_size = frame.body.size();
    e.buffer.swap(frame.body);
    e.token = token;
    received_queue.emplace(received, std::move(e));
  }
}

void rqueue::handle_control(netbuf& body) {
  int type = 0;
  vopa_packet<int>::pop(body, type);
  if (type == rq_control_ack_request) {
    // Nothing unacknowledged: nothing to answer.
    if (unacked_bytes != 0) ack_requested = true;
  } else if (type == rq_control_ack) {
    unsigned long long count = 0;
    vopa_packet<unsigned long long>::pop(body, count);
    received_ok(count, false);
  }
}

bool rqueue::pop_for_user(netbuf& out, netmt_packet_handled& token) {
  if (received_queue.empty()) return false;
  auto first = received_queue.begin();
  out.swap(first->second.buffer);
  token = std::move(first->second.token);
  received_queue.erase(first);
  return true;
}

void rqueue::received_ok(unsigned long long count, bool rewind) {
  // Both checks before any change: a refused count changes nothing.
  if (sent < count) throw exception::function("received_ok");
  // With packets 5 to 9 queued and all sent, a count of 4 passes and drops nothing, 3 is refused
  // because packet 4 is gone, and 9 passes although no packet 10 exists.
  if (count < last_in_buffer && sent_queue.count(count + 1) == 0)
    throw exception::function("received_ok");
  if (rewind) sent = count;
  while (!sent_queue.empty() && sent_queue.begin()->first <= count) {
    sent_bytes -= static_cast<unsigned long long>(sent_queue.begin()->second.payload_size);
    sent_queue.erase(sent_queue.begin());
  }
}

void rqueue::reconnected(unsigned long long peer_received) {
  errlog(log_area).log(0, format("new state for sent = %1%, old sent = %2%, last in buffer = %3%, received = %4%",
                                 peer_received, sent, last_in_buffer, received));
  // A half-received frame belongs to the old transport and would garble the new stream. The
  // pending acknowledgement can go as well, since the handshake has already told the peer the
  // received count.
  reader.reset();
  unacked_bytes = 0;
  last_ack_time = relative_time();
  ack_requested = false;
  received_ok(peer_received, true);
}

void rqueue::flush_packet(netbuf& out) {
  unacked_bytes = 0;
  ack_requested = false;
  last_ack_time = relative_time();
  // The frame carries the running total, so one acknowledgement covers all earlier packets and the
  // pending byte count can restart at zero.
  out = rq_ack_frame(received);
}

}  // namespace vopa
