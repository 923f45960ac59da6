#include "package/lzma_alone.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>

#include "base/byte_reader.h"

namespace vopa {

namespace {

constexpr std::size_t header_size = 13;
constexpr std::size_t dictionary_size_field = 4;
constexpr unsigned max_properties = 224;
// The first piece of output room; it doubles as decoding goes on, so that a
// stream which ends early never costs the whole declared size.
constexpr std::size_t first_room = 65536;

// Ends the decoder on every way out.
class decoder {
 public:
  decoder() = default;
  ~decoder() { lzma_end(&m_stream); }
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;

  lzma_stream& stream() { return m_stream; }

 private:
  lzma_stream m_stream = LZMA_STREAM_INIT;
};

}  // namespace

bool lz_declared_size(const std::string& packed, std::uint64_t& size) {
  byte_reader header(packed);
  std::uint8_t properties = 0;
  return header.read_u8(properties) && header.skip(dictionary_size_field) &&
         header.read(size, byte_order::little);
}

bool extract_lz_buffer(const std::string& packed, std::string& out, std::size_t output_limit) {
  byte_reader header(packed);
  std::uint8_t properties = 0;
  std::uint64_t declared = 0;
  if (!header.read_u8(properties) || !header.skip(dictionary_size_field) ||
      !header.read(declared, byte_order::little))
    return false;
  if (properties > max_properties) return false;
  // Also refuses the all-ones value that marks an unknown size.
  if (declared > max_package_size || declared > output_limit) return false;

  lzma_options_lzma options{};
  options.lc = properties % 9;
  properties /= 9;
  options.lp = properties % 5;
  options.pb = properties / 5;
  options.dict_size =
      std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<std::uint32_t>(declared));
  // The declared size ends the stream; an end marker right after it is
  // accepted, as encoders that stream their input write one.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(options, declared);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  decoder coder;
  lzma_stream& stream = coder.stream();
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;

  const std::size_t size = static_cast<std::size_t>(declared);
  std::string decoded;
  stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data()) + header_size;
  stream.avail_in = packed.size() - header_size;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) {
    const std::size_t produced = static_cast<std::size_t>(stream.total_out);
    // One byte of room beyond the declared size, so that the decoder always
    // has room to go on and a stream that would pass the size shows itself.
    if (produced == decoded.size())
      decoded.resize(std::min(size + 1, std::max(first_room, 2 * decoded.size())));
    stream.next_out = reinterpret_cast<std::uint8_t*>(decoded.data()) + produced;
    stream.avail_out = decoded.size() - produced;
    result = lzma_code(&stream, LZMA_FINISH);
  }
  if (result != LZMA_STREAM_END || stream.total_out != declared) return false;
  decoded.resize(size);
  out.swap(decoded);
  return true;
}

}  // namespace vopa
