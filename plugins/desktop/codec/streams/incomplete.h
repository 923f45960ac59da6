#pragma once

#include <cstdint>

namespace jorm {

// Thrown by value by every stream reader that finds fewer bytes than it
// needs. It never means a protocol error: the owner of the input stream
// catches it and reads the whole message again once more bytes have arrived.
struct incomplete {
  std::uint32_t code = 0;  // always 0
};

}  // namespace jorm
