// A byte stream from the peer of a link. Read whole and read as it arrives
// piece by piece, it gives the same payloads and the same end (a bad length,
// or a frame left incomplete); every payload's length is one a frame may
// have, and the payloads framed again are the bytes they came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "ipc2/frame_reader.h"
#include "ipc2/ipc2.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

struct outcome {
  std::vector<std::string> payloads;
  bool bad_length = false;
  bool inside_frame = false;

  bool operator==(const outcome&) const = default;
};

void take_all(vopa::ipc2::frame_reader& reader, outcome& out) {
  vopa::netbuf payload;
  while (reader.take(payload)) out.payloads.push_back(payload.to_string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // payloads live in netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  outcome whole;
  {
    vopa::ipc2::frame_reader reader;
    try {
      reader.feed(reinterpret_cast<const char*>(data), size);
      whole.inside_frame = reader.inside_frame();
    } catch (const vopa::exception&) {
      whole.bad_length = true;
    }
    take_all(reader, whole);
  }

  outcome arriving;
  {
    vopa::ipc2::frame_reader reader;
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, size_t length) {
      if (arriving.bad_length) return;
      try {
        reader.feed(reinterpret_cast<const char*>(piece), length);
      } catch (const vopa::exception&) {
        arriving.bad_length = true;
      }
      take_all(reader, arriving);
    });
    if (!arriving.bad_length) arriving.inside_frame = reader.inside_frame();
  }
  if (!(whole == arriving)) __builtin_trap();

  std::string framed;
  for (const std::string& payload : whole.payloads) {
    if (payload.empty() || payload.size() > vopa::ipc2::max_frame) __builtin_trap();
    const std::int64_t length = static_cast<std::int64_t>(payload.size());
    framed.append(reinterpret_cast<const char*>(&length), sizeof length);
    framed += payload;
  }
  if (framed.size() > size || framed.compare(0, framed.size(), reinterpret_cast<const char*>(data),
                                             framed.size()) != 0)
    __builtin_trap();
  return 0;
}
