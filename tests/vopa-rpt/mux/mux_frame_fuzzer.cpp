// A multiplexer frame stream from a peer: reading it whole and as it arrives
// in pieces gives the same frames and the same end; no payload is longer
// than the bound allows, and each frame read encodes back into one frame
// with the same channel and payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "mux/mux_frame.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

struct outcome {
  std::vector<std::string> frames;
  bool failed = false;
  std::string left;
  bool operator==(const outcome&) const = default;
};

bool take(std::string& bytes, outcome& out) {
  vopa::netbuf buffer = vopa::netbuf::from_string(bytes);
  long long channel = 0;
  vopa::netbuf payload;
  try {
    for (int before = buffer.size(); vopa::mux_frame::take(buffer, channel, payload);
         before = buffer.size()) {
      if (payload.size() > vopa::mux_frame::max_payload(channel)) __builtin_trap();
      vopa::netbuf again = vopa::mux_frame::encode(channel, payload);
      long long channel_again = 0;
      vopa::netbuf payload_again;
      if (!vopa::mux_frame::take(again, channel_again, payload_again) || channel_again != channel ||
          payload_again.to_string() != payload.to_string() || !again.empty())
        __builtin_trap();
      bytes.erase(0, static_cast<size_t>(before - buffer.size()));
      out.frames.push_back(std::to_string(channel) + ":" + payload.to_string());
    }
  } catch (const vopa::exception&) {
    out.failed = true;
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [whole, pieces] = qor::fuzz::whole_and_in_pieces<outcome>(data, size, take);
  if (!(whole == pieces)) __builtin_trap();
  return 0;
}
