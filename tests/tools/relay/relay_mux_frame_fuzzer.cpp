// A MUXV2 byte stream from a client of the relay, read by the relay's frame
// reader until it runs out or a frame is refused. The stream arriving in
// pieces gives the same frames, the same refusal and the same unread bytes
// as the whole at once; every frame keeps to the bounds and, written again
// by the relay's encoder, reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "support/fuzz/input_pieces.h"
#include "tools/relay/mux_frame.h"

namespace {

using standin::mux_frame;
using standin::mux_frame_reader;

void require(bool condition) {
  if (!condition) std::abort();
}

struct outcome {
  std::vector<std::pair<std::uint64_t, std::string>> frames;
  bool refused = false;
  std::size_t left = 0;
  bool operator==(const outcome&) const = default;
};

// Reads what the reader holds; false once it refused the stream.
bool take_frames(mux_frame_reader& reader, outcome& into) {
  for (;;) {
    std::optional<mux_frame> frame;
    try {
      frame = reader.next();
    } catch (const vopa::exception&) {
      into.refused = true;
      into.left = 0;
      return false;
    }
    if (!frame) {
      into.left = reader.buffered();
      return true;
    }
    require(frame->payload.size() <= standin::max_mux_payload(frame->channel));
    mux_frame_reader again;
    again.append(standin::encode_mux_frame(frame->channel, frame->payload));
    const std::optional<mux_frame> read = again.next();
    require(read && read->channel == frame->channel && read->payload == frame->payload &&
            again.buffered() == 0);
    into.frames.emplace_back(frame->channel, std::move(frame->payload));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  outcome whole;
  {
    mux_frame_reader reader;
    reader.append(std::string(reinterpret_cast<const char*>(data), size));
    take_frames(reader, whole);
  }
  outcome pieces;
  {
    mux_frame_reader reader;
    bool going = true;
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
      if (!going) return;
      reader.append(std::string(reinterpret_cast<const char*>(piece), length));
      going = take_frames(reader, pieces);
    });
  }
  require(whole == pieces);
  return 0;
}
