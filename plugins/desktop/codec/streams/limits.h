#pragma once

#include <cstdint>

namespace jorm {

// Bounds on what a peer may make us hold. Longer texts are read to their end
// and cut, so the stream stays in step with the peer.
inline constexpr std::uint32_t max_cut_text = 1u << 20;  // clipboard texts, 1 MiB
inline constexpr std::uint32_t max_name = 1024;          // the server's name

// Coordinates are 16-bit on the wire; a compact coordinate above this is
// refused rather than carried into sizes.
inline constexpr std::uint32_t max_coord = 65535;

}  // namespace jorm
