#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decoder_harness.h"
#include "support/held_clock.h"

namespace jorm_test {

// What a decoder made of a server's stream: what a test compares between
// the stream fed whole and fed in pieces.
struct session_outcome {
  std::vector<std::int32_t> states;
  std::string sent;
  std::size_t allocations = 0;
  std::vector<std::vector<std::uint32_t>> frame_pixels;  // per allocation, empty when refused
  std::vector<int> presents;
  int bad_calls = 0;
  bool operator==(const session_outcome&) const = default;
};

inline session_outcome outcome_of(decoder_harness& h) {
  session_outcome o;
  o.states = h.transport->states();
  o.sent = h.transport->sent();
  const auto allocations = h.transport->allocations();
  o.allocations = allocations.size();
  for (const auto& a : allocations) {
    o.frame_pixels.push_back(a.frame ? a.frame->pixels() : std::vector<std::uint32_t>{});
    o.presents.push_back(a.frame ? a.frame->presents() : 0);
    o.bad_calls += a.frame ? a.frame->bad_calls() : 0;
  }
  return o;
}

// Feeds the stream in pieces of 1, 2, 3, ... bytes, or whole when `pieces`
// is false, to a decoder that asks for 32-bit pixels, and tells what came
// of it. Frames above `largest_frame` pixels are refused.
inline session_outcome run_session(std::string_view stream, bool pieces, std::int64_t largest_frame = -1) {
  // The clock stands still, so no delayed request comes due in the middle of
  // a comparison.
  const qor_test::held_clock clock;
  decoder_harness h;
  h.transport->largest_frame = largest_frame;
  h.dec->post_pixel_request("ZRLE_24");
  h.executor.execute_tasks();
  if (!pieces) {
    h.feed(stream);
  } else {
    for (std::size_t at = 0, length = 1; at < stream.size(); at += length, ++length)
      h.feed(stream.substr(at, length));
  }
  return outcome_of(h);
}

}  // namespace jorm_test
