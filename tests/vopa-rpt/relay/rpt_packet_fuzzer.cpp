// Bytes from a peer on a packet transport: the first byte picks the payload
// cap, the rest arrives from below. The user hears the packets in the
// stream and at most one broken event, which comes with exactly one
// disconnect of the transport below; the bytes arriving in pieces give the
// packets and the outcome of the whole arriving at once.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "relay/rpt_packet.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-rpt/runtime/manual_executor.h"
#include "vopa-rpt/relay/memory_transport.h"

namespace {

using vopa_test::recording_sink;

constexpr int caps[] = {0, 10, 4096, vopa::rptPacket::control_rpc_max_payload};

struct outcome {
  std::vector<std::string> packets;
  int broken_events = 0;
  int disconnects = 0;

  bool operator==(const outcome&) const = default;
};

// A packet transport on an in-memory transport, fed the pieces one by one.
template <class Feed>
outcome receive(int cap, Feed feed) {
  vopa_test::manual_executor events;
  vopa::object<recording_sink> sink(new recording_sink);
  vopa::object<vopa::rptPacket> packet(new vopa::rptPacket(events, cap));
  packet->set_sink(sink);
  vopa::object<vopa_test::memory_transport> lower(new vopa_test::memory_transport);
  lower->set_sink(packet);
  packet->start(lower);

  feed(*lower, events);
  events.execute_tasks();
  const outcome result{sink->packets, sink->broken_events, lower->disconnects()};
  // Ends the connection, which breaks the cycle of transport and sink.
  lower->end();
  events.execute_tasks();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the big lock, the error log
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int cap = caps[data[0] % std::size(caps)];
  ++data;
  --size;

  const outcome whole = receive(cap, [&](vopa_test::memory_transport& lower, auto&) {
    lower.deliver(std::string(reinterpret_cast<const char*>(data), size));
  });
  const outcome pieces = receive(cap, [&](vopa_test::memory_transport& lower, auto& events) {
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, size_t length) {
      lower.deliver(std::string(reinterpret_cast<const char*>(piece), length));
      events.execute_tasks();
    });
  });
  if (!(whole == pieces) || whole.broken_events > 1 || whole.broken_events != whole.disconnects)
    __builtin_trap();
  for (const std::string& packet : whole.packets)
    if (packet.size() > static_cast<size_t>(cap)) __builtin_trap();
  return 0;
}
