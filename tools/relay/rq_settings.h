#pragma once

#include <chrono>
#include <cstdint>

namespace standin {

// What the "Server" field of the relay's RQ answer holds.
enum class rq_server_field {
  address,      // the address the client connected to, without a port
  omitted,      // no field
  lb_prefixed,  // that address behind the load-balancer prefix "-7-."
  outside,      // "relay.elsewhere.invalid", a name in no relay's domain
};

// Knobs of the RQ streams for tests of a client's reconnect queue; a
// running relay takes new ones at any time.
struct rq_knobs {
  // The connection that brings a stream's count of received data packets to
  // this number is closed right after that packet (what the relay has queued
  // for it goes out first); later bytes on it are not read. 0: never.
  std::uint64_t cut_after = 0;
  // A handshake for a key the relay keeps is answered 404 and its stream
  // ends.
  bool refuse_resume = false;
  // "State" says one data packet more than the relay received.
  bool state_too_high = false;
  rq_server_field server = rq_server_field::address;
  // The status of the answer to a handshake that would begin a stream; any
  // other than 200 refuses it and closes the connection.
  int first_answer = 200;
};

struct rq_settings {
  // How long a stream waits for its client to come back after its
  // connection ended; then it ends.
  std::chrono::milliseconds keep{60000};
  rq_knobs knobs;
};

}  // namespace standin
