// A framed byte stream from a peer: the first two bytes are the frame limit
// (signed, big-endian), the rest is the stream. Taking frames from the whole
// stream and from the stream arriving in pieces gives the same frames and
// the same end (stream dropped, or the same bytes waiting); every frame
// keeps to the limit, and the frames framed again are the bytes they came
// from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "packet/packet_framing.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

struct frames {
  std::vector<std::string> payloads;
  bool dropped = false;  // a frame broke the limit
  int waiting = 0;       // bytes of an incomplete frame

  bool operator==(const frames&) const = default;
};

// Takes every complete frame from the front of the stream.
void take_frames(vopa::netbuf& stream, int limit, frames& out) {
  vopa::netbuf payload;
  while (vopa::depacketize(&stream, payload, limit)) out.payloads.push_back(payload.to_string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // streams live in netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int limit = static_cast<int16_t>((data[0] << 8) | data[1]);
  data += 2;
  size -= 2;

  frames whole;
  vopa::netbuf stream = qor::fuzz::chunked_netbuf(data, size);
  try {
    take_frames(stream, limit, whole);
    whole.waiting = stream.size();
  } catch (const vopa::exception&) {
    whole.dropped = true;
  }

  frames arriving;
  vopa::netbuf received;
  try {
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, size_t length) {
      received.append(reinterpret_cast<const char*>(piece), static_cast<int>(length));
      take_frames(received, limit, arriving);
    });
    arriving.waiting = received.size();
  } catch (const vopa::exception&) {
    arriving.dropped = true;
  }
  if (!(arriving == whole)) __builtin_trap();

  std::string framed;
  for (const std::string& payload : whole.payloads) {
    if (payload.size() > static_cast<size_t>(limit)) __builtin_trap();
    framed += vopa::packetize(vopa::netbuf::from_string(payload)).to_string();
  }
  if (framed.compare(0, std::string::npos, reinterpret_cast<const char*>(data), framed.size()) != 0)
    __builtin_trap();
  return 0;
}
