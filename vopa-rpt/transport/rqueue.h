#pragma once

#include <cstdint>
#include <map>

#include "net/netmt_packet_handled.h"
#include "netbuf/netbuf.h"
#include "transport/rqueue_frames.h"

namespace vopa {

// One packet stream that outlives the byte transports under it. Every packet
// the user sends is numbered and kept until the peer acknowledges it; every
// data packet received is numbered; when a new transport carries the stream
// on, reconnected() rewinds the send cursor to what the peer reports as
// received, so exactly the packets it misses go out again, in order.
//
// Packets are numbered from 1 in each direction and the numbers are never
// reused. The queue does no input or output, takes no lock and starts no
// timer; its owner serialises the calls (the reconnecting filter holds the
// big lock). Its only clock is the age of the last acknowledgement, read on
// the relative clock when a packet is taken for sending.
//
// Handled-tokens travel with their packets: push_by_user moves the caller's
// reference in and the first pop_for_network of that packet moves it out
// (a resend carries an empty token); push_by_network stores a new reference
// to its token with every data packet cut from that call's bytes and
// pop_for_user moves it out.
//
// An acknowledgement rides in front of outgoing data once more than
// ack_after_bytes payload bytes, or at least ack_after_ms since the last
// one, are unacknowledged; alone it goes out only when the peer asked for it
// and nothing is waiting to be sent. The queue never asks for
// acknowledgements itself.
class rqueue {
 public:
  // An acknowledgement is due beyond this many unacknowledged bytes (65536
  // itself is not enough) ...
  static constexpr unsigned long long ack_after_bytes = 0x10000;
  // ... or once this many ms have passed since the last one (5000 are not
  // enough).
  static constexpr long long ack_after_ms = 5001;
  // The log area of reconnected().
  static constexpr const char* log_area = "Reconnect queue";

  rqueue();
  ~rqueue();
  rqueue(const rqueue&) = delete;
  rqueue& operator=(const rqueue&) = delete;

  // Frames data and keeps it for sending; data is left empty and token's
  // reference moves into the queue.
  void push_by_user(netbuf& data, netmt_packet_handled& token);
  // Replaces out with the next bytes to send and returns true; false, with
  // out and token untouched, when there is nothing to send.
  bool pop_for_network(netbuf& out, netmt_packet_handled& token);
  // Appends received bytes (their chunks move out of data) and handles every
  // whole frame. Throws vopa::exception for a stream it cannot read (see
  // rq_frame_reader::next and the vopa_packet errors) or an acknowledgement
  // received_ok refuses; frames handled before keep their effect.
  void push_by_network(netbuf& data, netmt_packet_handled& token);
  // Replaces out with the lowest-numbered received payload and returns
  // true; false when none is waiting.
  bool pop_for_user(netbuf& out, netmt_packet_handled& token);
  // The peer has received packets 1 to count: they are dropped; with rewind
  // the send cursor goes back to count. Throws the function exception
  // "received_ok", changing nothing, when count is beyond what was sent or
  // the packet after count is already gone (an acknowledgement lower than an
  // earlier one).
  void received_ok(unsigned long long count, bool rewind);
  // A new transport carries the stream on and the peer has received
  // peer_received packets: unparsed received bytes are dropped, the
  // acknowledgement state starts afresh and received_ok(peer_received, true)
  // runs. Numbering and undelivered received packets stay.
  void reconnected(unsigned long long peer_received);
  // Data packets received so far.
  unsigned long long received_state() const { return received; }
  // Builds an acknowledgement of everything received into out.
  void flush_packet(netbuf& out);

  // Payload bytes of the packets pushed by the user and not yet
  // acknowledged, sent or not.
  unsigned long long unacknowledged_bytes() const { return sent_bytes; }
  // Packets pushed by the user and not yet handed to the network.
  unsigned long long waiting_packets() const { return last_in_buffer - sent; }

 private:
  struct entry {
    netbuf buffer;  // framed for sent_queue, the payload for received_queue
    netmt_packet_handled token;
    int payload_size = 0;
  };
  using packet_map = std::map<unsigned long long, entry>;

  void handle_control(netbuf& body);

  packet_map sent_queue;
  packet_map received_queue;
  unsigned long long last_in_buffer = 0;
  unsigned long long sent = 0;
  unsigned long long received = 0;
  rq_frame_reader reader;  // the unparsed input and the parse state
  bool ack_requested = false;
  unsigned long long unacked_bytes = 0;
  long long last_ack_time;
  unsigned long long sent_bytes = 0;
};

}  // namespace vopa
