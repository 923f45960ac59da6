// WebSocket frames from a client of the relay: the first byte picks the
// payload limit, the rest is the received stream. Frames are taken one after
// another until the stream runs out or one is refused. The stream arriving in
// pieces gives the same frames and the same refusal as the whole at once; a
// call that takes no frame leaves the buffer as it was; and each frame,
// written again as the relay writes frames, reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/fuzz/input_pieces.h"
#include "tools/relay/websocket_frame.h"

namespace {

using standin::websocket_frame;

constexpr std::size_t limits[] = {0, 125, 0xffff, 0x100000};

void require(bool condition) {
  if (!condition) std::abort();
}

struct outcome {
  std::vector<std::string> frames;  // opcode, flags and payload of each
  bool refused = false;
  std::string left;
  bool operator==(const outcome&) const = default;
};

bool take_frames(std::string& buffer, std::size_t limit, outcome& into) {
  for (;;) {
    const std::string before = buffer;
    std::optional<websocket_frame> frame;
    try {
      frame = websocket_frame::take(buffer, limit);
    } catch (const vopa::exception&) {
      into.refused = true;
      return false;
    }
    if (!frame) {
      require(buffer == before);
      return true;
    }
    require(frame->payload.size() <= limit);
    std::string again = standin::make_websocket_frame(frame->opcode, frame->payload, frame->fin);
    const std::optional<websocket_frame> read = websocket_frame::take(again, limit);
    require(read && again.empty() && read->opcode == frame->opcode && read->fin == frame->fin &&
            read->payload == frame->payload && !read->masked && read->rsv == 0);
    into.frames.push_back(std::to_string(frame->opcode) + (frame->fin ? "f" : "") +
                          std::to_string(frame->rsv) + (frame->masked ? "m" : "") + frame->payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = limits[data[0] % std::size(limits)];

  const auto [whole, pieces] = qor::fuzz::whole_and_in_pieces<outcome>(
      data + 1, size - 1, [limit](std::string& buffer, outcome& into) { return take_frames(buffer, limit, into); });
  require(whole == pieces);
  return 0;
}
