#pragma once

#include <zlib.h>

#include <algorithm>

#include "netbuf/netbuf.h"
#include "netbuf/network_chunk.h"

// The output loop that the deflate and inflate streams share: zlib writes
// straight into room at the back of the output buffer, one round after the
// other, until a round leaves some of its room unused.
namespace vopa::zlib_output_rounds {

// The room one round asks for: a little more than the input zlib still holds
// when that is small, otherwise one network chunk.
inline int room_hint(unsigned int input_left) {
  if (input_left > 0 && input_left < static_cast<unsigned int>(network_chunk)) {
    const unsigned long long hint = input_left * 105ULL / 100 + 12;
    if (hint < static_cast<unsigned long long>(network_chunk)) return static_cast<int>(hint);
  }
  return network_chunk;
}

// Runs `call` (one deflate or inflate on stream, returning zlib's result)
// round after round. Each round gets the room that out offers at its back,
// but at most room_cap bytes (at least 1). After the round the unused room
// is given back and check(result, bytes written) runs; it throws to end the
// loop with an error. A round that leaves room unused means zlib has written
// all it can for now.
template <class Call, class Check>
void run(z_stream& stream, netbuf& out, unsigned long long room_cap, Call call, Check check) {
  for (;;) {
    char* room = nullptr;
    int offered = 0;
    out.wish_allocate_back(room_hint(stream.avail_in), room, offered);
    const uInt given = static_cast<uInt>(std::min<unsigned long long>(offered, room_cap));
    stream.next_out = reinterpret_cast<Bytef*>(room);
    stream.avail_out = given;
    const int result = call(stream);
    const int written = static_cast<int>(given - stream.avail_out);
    out.erase_back(offered - written);
    check(result, written);
    if (stream.avail_out != 0) return;
  }
}

// zlib's avail_in is 32 bits wide; longer input goes in slices of this size.
inline constexpr unsigned long max_input_slice = 1UL << 30;

}  // namespace vopa::zlib_output_rounds
