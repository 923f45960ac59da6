// The relay's answer when a reconnect-queue stream resumes, and the stream
// after it, as the filter reads them: the head, its "State" applied to a
// queue that has sent five packets, then the received frames. Delivered
// whole and in pieces of 1, 2, 3, ... bytes they give the same outcome; a
// resume the queue takes resends exactly the packets after the relay's
// state, in order, as they were first sent; and no payload is delivered
// that the stream did not carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "http/http_header.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "support/held_clock.h"
#include "transport/rq_handshake.h"
#include "transport/rqueue.h"

namespace {

constexpr unsigned long long sent_packets = 5;

struct outcome {
  bool complete = false;
  std::string refused;  // why the resume was refused, when it was
  unsigned long long state = 0;
  std::string resent;
  std::vector<std::string> delivered;
  bool stream_failed = false;
  bool operator==(const outcome&) const = default;
};

// The queue with packets 1 to 5 sent; what each went out as.
std::vector<std::string> send_packets(vopa::rqueue& queue) {
  std::vector<std::string> frames;
  for (unsigned long long i = 1; i <= sent_packets; ++i) {
    vopa::netbuf payload = vopa::netbuf::from_string("packet " + std::to_string(i));
    vopa::netmt_packet_handled token;
    queue.push_by_user(payload, token);
    vopa::netbuf out;
    if (!queue.pop_for_network(out, token)) __builtin_trap();
    frames.push_back(out.to_string());
  }
  return frames;
}

outcome resume(const uint8_t* data, size_t size, bool pieces, std::string& expected_resend) {
  vopa::rqueue queue;
  const std::vector<std::string> frames = send_packets(queue);
  riro::http head;
  head.is_request = false;
  outcome o;
  bool going = true;
  auto arrive = [&](const uint8_t* p, size_t n) {
    if (!going) return;
    vopa::netbuf bytes = vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n));
    if (!o.complete) {
      vopa::netbuf rest;
      try {
        o.complete = head.push(bytes, rest);
      } catch (const vopa::exception&) {
        o.refused = "unreadable";
        going = false;
        return;
      }
      if (!o.complete) return;
      const vopa::rq_response answer = vopa::rq_response::read(head);
      o.state = answer.state;
      if (answer.status != 200) {
        o.refused = "status " + std::to_string(answer.status);
        going = false;
        return;
      }
      try {
        queue.reconnected(answer.state);
      } catch (const vopa::exception&) {
        o.refused = "state";
        going = false;
        return;
      }
      vopa::netbuf out;
      vopa::netmt_packet_handled token;
      while (queue.pop_for_network(out, token)) o.resent += out.to_string();
      expected_resend.clear();
      for (unsigned long long i = answer.state; i < sent_packets; ++i) expected_resend += frames[i];
      bytes.swap(rest);
    }
    try {
      vopa::netmt_packet_handled none;
      queue.push_by_network(bytes, none);
    } catch (const vopa::exception&) {
      o.stream_failed = true;
      going = false;
    }
    vopa::netbuf in;
    vopa::netmt_packet_handled token;
    while (queue.pop_for_user(in, token)) o.delivered.push_back(in.to_string());
  };
  if (pieces) {
    qor::fuzz::for_each_piece(data, size, arrive);
  } else if (size > 0) {
    arrive(data, size);
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The acknowledgement timing reads the relative clock: it stands still.
  static const qor_test::held_clock clock(1000);
  std::string expected;
  const outcome whole = resume(data, size, false, expected);
  std::string unused;
  if (!(whole == resume(data, size, true, unused))) __builtin_trap();
  if (whole.complete && whole.refused.empty() && whole.resent != expected) __builtin_trap();
  if (whole.refused == "state" && whole.state <= sent_packets) __builtin_trap();
  std::size_t payload = 0;
  for (const std::string& p : whole.delivered) payload += p.size();
  if (payload > size) __builtin_trap();
  return 0;
}
