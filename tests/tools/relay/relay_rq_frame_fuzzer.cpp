// One direction of an RQ stream from a client of the relay, read by the
// relay's frame reader until it runs out or a frame is refused. The stream
// arriving in pieces gives the same frames, the same refusal and the same
// unread bytes as the whole at once; every frame keeps to the bounds and,
// written again by the relay's encoder, reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/exception.h"
#include "support/fuzz/input_pieces.h"
#include "tools/relay/rq_frame.h"

namespace {

using standin::rq_frame;
using standin::rq_frame_reader;

void require(bool condition) {
  if (!condition) std::abort();
}

struct outcome {
  std::vector<std::tuple<int, std::string, std::uint64_t>> frames;
  bool refused = false;
  std::size_t left = 0;
  bool operator==(const outcome&) const = default;
};

std::string encoded(const rq_frame& frame) {
  switch (frame.what) {
    case rq_frame::kind::data:
      return standin::encode_rq_data(frame.payload);
    case rq_frame::kind::ack:
      return standin::encode_rq_ack(frame.count);
    case rq_frame::kind::ack_request:
      return standin::encode_rq_ack_request();
    case rq_frame::kind::other:
      break;
  }
  return "";
}

// Reads what the reader holds; false once it refused the stream.
bool take_frames(rq_frame_reader& reader, outcome& into) {
  for (;;) {
    std::optional<rq_frame> frame;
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
    require(frame->payload.size() <= rq_frame::max_data);
    if (frame->what != rq_frame::kind::other) {
      rq_frame_reader again;
      again.append(encoded(*frame));
      const std::optional<rq_frame> read = again.next();
      require(read && read->what == frame->what && read->payload == frame->payload &&
              read->count == frame->count && again.buffered() == 0);
    }
    into.frames.emplace_back(static_cast<int>(frame->what), frame->payload, frame->count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  outcome whole;
  {
    rq_frame_reader reader;
    reader.append(std::string(reinterpret_cast<const char*>(data), size));
    take_frames(reader, whole);
  }
  outcome pieces;
  {
    rq_frame_reader reader;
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
