#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vopa {

// The largest package, packed or unpacked: sizes are 32-bit fields kept
// below 2 GiB.
inline constexpr std::size_t max_package_size = 0x7fffffff;

// Decodes the stand-alone LZMA form ("LZMA alone", as `xz --format=lzma`
// writes it):
//   byte 0       properties, (pb * 5 + lp) * 9 + lc, at most 224
//   bytes 1-4    dictionary size (not needed: the whole output is the
//                dictionary)
//   bytes 5-12   uncompressed size, 64-bit little-endian
//   bytes 13-    the LZMA stream, with or without an end marker after the
//                last byte
// The size must be known (the all-ones "unknown" value is refused) and below
// 2^31; a declared size above output_limit is refused before anything is
// decoded. The output grows with what the stream really yields, so a short
// stream that claims a large size fills no more than it decodes; the
// decoder's dictionary is reserved at the declared size (address space,
// touched only as far as the output reaches).
//
// True with out replaced by exactly the declared number of bytes. False,
// with out unchanged, for a short header, invalid properties (also lc + lp
// above 4, which the decoder does not support), a corrupt or truncated
// stream, a stream that ends before the declared size or goes on past it.
// Never throws for bad input.
bool extract_lz_buffer(const std::string& packed, std::string& out,
                       std::size_t output_limit = max_package_size);

// The uncompressed size that the header of a stand-alone LZMA stream
// declares (the all-ones "unknown" value included), read without decoding
// anything. False for a header shorter than 13 bytes.
bool lz_declared_size(const std::string& packed, std::uint64_t& size);

}  // namespace vopa
