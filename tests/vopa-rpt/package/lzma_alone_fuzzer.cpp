// A package in the stand-alone LZMA form, as downloaded: decoding gives
// exactly the declared size or fails with the output unchanged, and it
// agrees with liblzma's own decoder of that form. That decoder reads the
// dictionary size from the header, which ours does not need, so it is given
// the declared size there. It stops at the declared size where ours refuses
// a stream that goes on: what it decodes from the whole input ours must
// decode too, and whatever both decode must be the same.
#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "package/lzma_alone.h"

namespace {

// Small enough for many runs a second, and still beyond what the fuzzer's
// inputs expand to; a larger declared size is refused before any decoding,
// whatever the limit.
constexpr std::size_t output_limit = 1 << 20;
constexpr std::size_t header_size = 13;

std::uint64_t declared_size(const std::string& packed) {
  std::uint64_t value = 0;
  for (int i = 12; i >= 5; --i) value = value << 8 | static_cast<unsigned char>(packed[i]);
  return value;
}

// What liblzma's decoder of the form made of a package.
struct reference_result {
  std::optional<std::string> out;  // when it ended the stream at the declared size
  bool read_all = false;           // and took all of the input for it
};

reference_result reference(std::string packed, std::size_t size) {
  const auto dictionary = static_cast<std::uint32_t>(std::max<std::size_t>(size, 4096));
  for (int i = 0; i < 4; ++i) packed[1 + i] = static_cast<char>(dictionary >> (8 * i));
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) __builtin_trap();
  std::string out(size + 1, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  stream.avail_in = packed.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  reference_result got;
  if (result == LZMA_STREAM_END && stream.total_out == size) {
    out.resize(size);
    got.out = std::move(out);
    got.read_all = stream.avail_in == 0;
  }
  lzma_end(&stream);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string packed(reinterpret_cast<const char*>(data), size);
  std::string out = "unchanged";
  const bool decoded = vopa::extract_lz_buffer(packed, out, output_limit);
  if (!decoded && out != "unchanged") __builtin_trap();
  if (packed.size() < header_size) {
    if (decoded) __builtin_trap();
    return 0;
  }
  const std::uint64_t declared = declared_size(packed);
  if (declared > output_limit) {
    if (decoded) __builtin_trap();
    return 0;
  }
  if (decoded && out.size() != declared) __builtin_trap();

  const reference_result expected = reference(packed, static_cast<std::size_t>(declared));
  if (expected.read_all && !decoded) __builtin_trap();
  if (decoded && expected.out && out != *expected.out) __builtin_trap();
  return 0;
}
