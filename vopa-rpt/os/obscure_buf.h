#pragma once

#include <string>

namespace riro {

// Scrambles length bytes: byte i is combined by exclusive or with the low
// 8 bits of seed + i. Scrambling the result again with the same seed gives
// the input back, so the one routine both stores and recovers. A length of
// 0 or less gives the empty string.
std::string obscure_buf(const void* bytes, int length, unsigned char seed);

}  // namespace riro
