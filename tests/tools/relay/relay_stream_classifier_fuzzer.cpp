// The first bytes of a stream to the relay, classified as they arrive: once
// a prefix is decided, every longer prefix is the same kind; a stream that
// has ended is never undecided, and an ended stream keeps the kind its bytes
// decided; a relay that does not serve MUXV2 never gets that kind, nor RQ.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/relay/stream_classifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using standin::stream_kind;
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  for (const bool serves_mux : {true, false}) {
    stream_kind decided = stream_kind::undecided;
    for (std::size_t length = 0; length <= stream.size() && length <= 64; ++length) {
      const std::string_view start = stream.substr(0, length);
      const stream_kind open = standin::classify_stream(start, false, serves_mux);
      const stream_kind ended = standin::classify_stream(start, true, serves_mux);
      if (ended == stream_kind::undecided) std::abort();
      if (open != stream_kind::undecided && ended != open) std::abort();
      if (decided != stream_kind::undecided && open != decided) std::abort();
      if (!serves_mux && (open == stream_kind::mux || open == stream_kind::rq)) std::abort();
      if (open != stream_kind::undecided) decided = open;
    }
  }
  return 0;
}
