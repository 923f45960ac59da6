#pragma once

// The body of the fuzz targets of the service protocols' readers: the
// input is one server message, arriving in chunks of 1, 2, 3, ... bytes.
// The reader either throws vopa::exception and calls no sink, or makes at
// most one sink call, with no more than the message held.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "vopa-rpt/relay/service_reply_journal.h"
#include "support/fuzz/input_pieces.h"

namespace service_test {

inline void fuzz_reply(protocol p, const uint8_t* data, std::size_t size) {
  vopa::netbuf message = qor::fuzz::chunked_netbuf(data, size);
  journal calls;
  try {
    decode(p, message, calls);
  } catch (const vopa::exception&) {
    if (!calls.empty()) __builtin_trap();
    return;
  }
  if (calls.size() > 1) __builtin_trap();
  // A line holds the call's word and what it was given, which came out of
  // the message: no value prints more than three characters for each byte
  // it took (an id of 9 bytes prints at most 21 with its comma).
  if (!calls.empty() && calls.front().size() > 3 * size + 64) __builtin_trap();
}

}  // namespace service_test
