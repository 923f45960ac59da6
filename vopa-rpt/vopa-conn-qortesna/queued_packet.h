#pragma once

#include "relay/rpt_packet.h"
#include "runtime/executor.h"
#include "runtime/queued_executor.h"

namespace vopa {

// Holds the queue for queued_packet: as a base it is built before the packet
// transport that posts to it and destroyed after it.
struct packet_event_queue {
  explicit packet_event_queue(executor target) : queue(target) {}
  queued_executor queue;
};

// A packet transport whose events run one at a time, in arrival order, on a
// queue of its own over a shared executor. On a pool the packets and the
// final broken() would otherwise race each other: a reply could be handled
// after the end of its connection, or before an earlier one.
class queued_packet : private packet_event_queue, public rptPacket {
 public:
  // Throws the function exception "queued_executor" for an empty target and
  // rptPacket's for a negative cap.
  queued_packet(executor target, int max_payload)
      : packet_event_queue(target), rptPacket(queue, max_payload) {}
};

}  // namespace vopa
