// The reconnect queue's reading of the relay's frames: any bytes either
// give packets or raise vopa::exception, the bytes arriving in pieces read
// as the bytes arriving whole, and no packet is over the cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "transport/rqueue.h"

namespace {

struct outcome {
  std::vector<std::string> packets;
  unsigned long long received = 0;
  unsigned long long unacknowledged = 0;
  bool failed = false;
  bool operator==(const outcome&) const = default;
};

outcome read(const uint8_t* data, size_t size, bool in_pieces) {
  vopa::rqueue q;
  // Three packets sent, so the relay's acknowledgements have something to
  // drop.
  for (const char* p : {"a", "bb", "ccc"}) {
    vopa::netbuf packet = vopa::netbuf::from_string(p);
    vopa::netmt_packet_handled none;
    q.push_by_user(packet, none);
    vopa::netbuf out;
    q.pop_for_network(out, none);
  }
  outcome result;
  auto push = [&](const uint8_t* p, size_t n) {
    if (result.failed) return;
    vopa::netbuf bytes = vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n));
    vopa::netmt_packet_handled none;
    try {
      q.push_by_network(bytes, none);
    } catch (const vopa::exception&) {
      result.failed = true;
    }
  };
  if (in_pieces)
    qor::fuzz::for_each_piece(data, size, push);
  else
    push(data, size);
  vopa::netbuf packet;
  vopa::netmt_packet_handled token;
  while (q.pop_for_user(packet, token)) {
    if (packet.size() > vopa::rq_max_data_frame) __builtin_trap();
    result.packets.push_back(packet.to_string());
  }
  result.received = q.received_state();
  result.unacknowledged = q.unacknowledged_bytes();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!(read(data, size, false) == read(data, size, true))) __builtin_trap();
  return 0;
}
