// WebSocket frames from a peer: the first byte picks the payload limit, the
// rest is the received stream. Frames are taken one after another until the
// stream runs out or a frame is refused with the frame error. The stream
// arriving in pieces gives the same frames, the same error and the same
// bytes left as the whole at once; a call that takes no frame leaves both
// buffers as they were; and each frame, written again from its header and
// payload, reads back as itself.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "tunnel/websocket_frame.h"

namespace {

using header_13 = vopa::websocket_frame_header_13;

constexpr unsigned long long limits[] = {0, 125, 0xffff, 0x100000, ULLONG_MAX};

struct frame {
  header_13 header;
  std::string payload;

  bool operator==(const frame& other) const {
    const header_13& a = header;
    const header_13& b = other.header;
    return a.fin == b.fin && a.rsv1 == b.rsv1 && a.rsv2 == b.rsv2 && a.rsv3 == b.rsv3 &&
           a.opcode == b.opcode && a.payload_length == b.payload_length &&
           a.masking_key == b.masking_key && payload == other.payload;
  }
};

struct outcome {
  std::vector<frame> frames;
  std::string error;
  std::string left;  // when no frame was refused; nothing is read after one

  bool operator==(const outcome&) const = default;
};

// Takes every complete frame from the front of `in` into `into`; false
// after a refused frame.
bool take_frames(vopa::netbuf& in, unsigned long long limit, outcome& into) {
  for (;;) {
    const std::string in_before = in.to_string();
    // Every other frame is appended to bytes already there; the others meet
    // the parser's path for an empty payload buffer.
    const std::string kept = into.frames.size() % 2 ? "kept" : "";
    vopa::netbuf payload = vopa::netbuf::from_string(kept);
    header_13 header;
    bool taken = false;
    try {
      taken = vopa::parse_websocket_frame(header, payload, in, limit);
    } catch (const vopa::exception& e) {
      into.error = e.what();
    }
    if (!taken) {
      if (in.to_string() != in_before || payload.to_string() != kept) __builtin_trap();
      return into.error.empty();
    }
    std::string bytes = payload.to_string();
    if (bytes.compare(0, kept.size(), kept) != 0 ||
        bytes.size() - kept.size() != header.payload_length)
      __builtin_trap();
    into.frames.push_back({header, bytes.substr(kept.size())});
  }
}

// The frame as a sender writes it.
vopa::netbuf written(const frame& f) {
  std::string head(f.header.size_in_bytes(), '\0');
  char* at = head.data();
  f.header.dump(at);
  if (at != head.data() + head.size()) __builtin_trap();
  vopa::netbuf out = vopa::netbuf::from_string(head);
  const vopa::netbuf payload = vopa::netbuf::from_string(f.payload);
  if (f.header.masking_key)
    header_13::apply_masking_key(out, payload, *f.header.masking_key);
  else
    out.append(payload);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // frames live in netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned long long limit = limits[data[0] % std::size(limits)];
  ++data;
  --size;

  outcome whole;
  vopa::netbuf all =
      vopa::netbuf::from_string(std::string(reinterpret_cast<const char*>(data), size));
  if (take_frames(all, limit, whole)) whole.left = all.to_string();

  outcome pieces;
  vopa::netbuf received;
  bool going = true;
  qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, size_t length) {
    if (!going) return;
    // A chunk of its own, so that headers lie across chunks.
    received.append_raw_static(reinterpret_cast<const char*>(piece), static_cast<int>(length),
                               false);
    going = take_frames(received, limit, pieces);
  });
  if (going) pieces.left = received.to_string();
  if (!(whole == pieces)) __builtin_trap();

  for (const frame& f : whole.frames) {
    vopa::netbuf wire = written(f);
    outcome back;
    if (!take_frames(wire, limit, back) || back.frames.size() != 1 || !(back.frames[0] == f) ||
        !wire.empty())
      __builtin_trap();
  }
  return 0;
}
