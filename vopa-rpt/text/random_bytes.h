#pragma once

#include <string>

namespace riro {

// `count` bytes, each the low 8 bits of one vopa::rand() draw; empty for a
// count of 0 or less. Predictable: never for keys, nonces or other secrets.
std::string get_random_bytes(int count);

}  // namespace riro
