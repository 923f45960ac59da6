// Reading and writing 4096 frame headers (a type byte, a 16-bit and a 32-bit
// big-endian field, a 64-bit little-endian field and a LEB128 number) with
// byte_reader and byte_writer, against a baseline in the same binary: the
// same fields with the same end checks, written by hand on a pointer pair
// with memcpy and the compiler's byte swaps. After the runs a line gives
// each one's time as a ratio of its baseline's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "ratio_reporter.h"

namespace {

using vopa::byte_order;

// Sets the size of every buffer and the loop counts here, while the row labels in main spell the
// number out as text, so a change has to be made in both places.
constexpr int frames = 4096;
// The largest header: 1 + 2 + 4 + 8 + 10 bytes.
constexpr std::size_t max_header = 25;

struct header {
  std::uint8_t type;
  std::uint16_t channel;
  std::uint32_t length;
  std::uint64_t sequence;
  std::uint64_t value;
};

// The value is a power of two plus i, so its length cycles with i % 10: i = 9 gives 2^63 + 9,
// which takes ten bytes, and i = 10 gives 1 + 10 = 11, which takes one.
header nth(int i) {
  // LEB128 numbers of every length from 1 to 10 bytes.
  const std::uint64_t value = (std::uint64_t{1} << (7 * (i % 10))) + static_cast<std::uint64_t>(i);
  // The type wraps at 256, so i = 300 gives 44. The products stay within int for all 4096 indexes,
  // the largest being 4095 * 65537 = 268374015.
  return {static_cast<std::uint8_t>(i), static_cast<std::uint16_t>(i * 7),
          static_cast<std::uint32_t>(i * 65537), static_cast<std::uint64_t>(i) << 40, value};
}

// The baseline: what a parser writes without a reader.
class hand_reader {
 public:
  hand_reader(const void* data, std::size_t size)
      : m_next(static_cast<const unsigned char*>(data)), m_end(m_next + size) {}

  // Like the other reads of this class, it returns false at a short end and leaves both the
  // position and the output as they were.
  bool u8(std::uint8_t& value) {
    if (m_next == m_end) return false;
    value = *m_next++;
    return true;
  }
  bool u16_be(std::uint16_t& value) {
    // Comparing the distance left avoids forming a pointer beyond the end of the buffer, which the
    // language does not allow.
    if (m_end - m_next < 2) return false;
    // Fields follow each other without padding, so this one can start at an odd address; memcpy
    // makes the unaligned load well defined.
    std::memcpy(&value, m_next, 2);
    value = __builtin_bswap16(value);
    m_next += 2;
    return true;
  }
  bool u32_be(std::uint32_t& value) {
    if (m_end - m_next < 4) return false;
    std::memcpy(&value, m_next, 4);
    value = __builtin_bswap32(value);
    m_next += 4;
    return true;
  }
  bool u64_le(std::uint64_t& value) {
    if (m_end - m_next < 8) return false;
    // No swap here, while the big-endian reads always swap: the class relies on a little-endian
    // host.
    std::memcpy(&value, m_next, 8);
    m_next += 8;
    return true;
  }
  // Takes seven bits per byte, lowest group first, until a byte has its top bit clear. The bytes
  // 0x83 0x01 give 3 + (1 << 7) = 131 and move the position by 2. If the data ends first, or the
  // tenth byte still has its top bit set, nothing is consumed and value is untouched.
  bool leb128(std::uint64_t& value) {
    std::uint64_t decoded = 0;
    for (int i = 0; i < 10 && m_next + i < m_end; ++i) {
      // The widening comes before the shift because later groups move by up to 63 bits, more than
      // an int can hold.
      decoded |= static_cast<std::uint64_t>(m_next[i] & 0x7f) << (7 * i);
      if ((m_next[i] & 0x80) == 0) {
        m_next += i + 1;
        value = decoded;
        return true;
      }
    }
    return false;
  }

 private:
  const unsigned char* m_next;
  const unsigned char* m_end;
};

class hand_writer {
 public:
  hand_writer(void* data, std::size_t size)
      : m_next(static_cast<unsigned char*>(data)), m_end(m_next + size) {}

  bool u8(std::uint8_t value) {
    if (m_next == m_end) return false;
    *m_next++ = value;
    return true;
  }
  bool u16_be(std::uint16_t value) {
    if (m_end - m_next < 2) return false;
    value = __builtin_bswap16(value);
    std::memcpy(m_next, &value, 2);
    m_next += 2;
    return true;
  }
  bool u32_be(std::uint32_t value) {
    if (m_end - m_next < 4) return false;
    value = __builtin_bswap32(value);
    std::memcpy(m_next, &value, 4);
    m_next += 4;
    return true;
  }
  bool u64_le(std::uint64_t value) {
    if (m_end - m_next < 8) return false;
    std::memcpy(m_next, &value, 8);
    m_next += 8;
    return true;
  }
  bool leb128(std::uint64_t value) {
    unsigned char bytes[10];
    std::size_t n = 0;
    // The body runs at least once, so zero is still written as one byte.
    do {
      const auto group = static_cast<unsigned char>(value & 0x7f);
      value >>= 7;
      // The value is already shifted, so a nonzero rest means another group follows and this byte
      // needs the top bit: 131 becomes 0x83, then 0x01.
      bytes[n++] = value != 0 ? group | 0x80 : group;
    } while (value != 0);
    // The length is known only after encoding, which is why the groups go through a local array; a
    // number that does not fit leaves the buffer untouched.
    if (static_cast<std::size_t>(m_end - m_next) < n) return false;
    std::memcpy(m_next, bytes, n);
    m_next += n;
    return true;
  }
  // Expects the same pointer the writer was constructed with, since the count is a plain
  // difference from it.
  std::size_t written(const void* begin) const {
    return static_cast<std::size_t>(m_next - static_cast<const unsigned char*>(begin));
  }

 private:
  unsigned char* m_next;
  unsigned char* m_end;
};

std::string encoded_headers() {
  // Room for the largest header in every frame means no write can run short, so the results below
  // are ignored.
  std::string bytes(frames * max_header, '\0');
  hand_writer writer(bytes.data(), bytes.size());
  for (int i = 0; i < frames; ++i) {
    const header h = nth(i);
    writer.u8(h.type), writer.u16_be(h.channel), writer.u32_be(h.length);
    writer.u64_le(h.sequence), writer.leb128(h.value);
  }
  // The unused tail has to go: the read loops stop only when a read fails, and every 16 zero bytes
  // would decode as one more header.
  bytes.resize(writer.written(bytes.data()));
  return bytes;
}

void read_with_reader(benchmark::State& state) {
  const std::string bytes = encoded_headers();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    vopa::byte_reader reader(bytes);
    header h;
    // The short circuit keeps the reads in wire order, and the loop normally ends when the type
    // byte finds no data left.
    while (reader.read_u8(h.type) && reader.read(h.channel, byte_order::big) &&
           reader.read(h.length, byte_order::big) && reader.read(h.sequence, byte_order::little) &&
           reader.read_leb128(h.value) == vopa::leb128_read::ok)
      sum += h.type + h.channel + h.length + h.sequence + h.value;
    // Makes the sum count as used, so the compiler cannot drop the decoding that feeds it.
    benchmark::DoNotOptimize(sum);
  }
}

void read_by_hand(benchmark::State& state) {
  const std::string bytes = encoded_headers();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    hand_reader reader(bytes.data(), bytes.size());
    header h;
    while (reader.u8(h.type) && reader.u16_be(h.channel) && reader.u32_be(h.length) &&
           reader.u64_le(h.sequence) && reader.leb128(h.value))
      sum += h.type + h.channel + h.length + h.sequence + h.value;
    benchmark::DoNotOptimize(sum);
  }
}

void write_with_writer(benchmark::State& state) {
  std::string bytes(frames * max_header, '\0');
  for (auto _ : state) {
    vopa::byte_writer writer(bytes.data(), bytes.size());
    for (int i = 0; i < frames; ++i) {
      // The header is computed inside the timed loop here and in write_by_hand, so both times
      // include that cost equally.
      const header h = nth(i);
      writer.write_u8(h.type);
      writer.write(h.channel, byte_order::big);
      writer.write(h.length, byte_order::big);
      writer.write(h.sequence, byte_order::little);
      writer.write_leb128(h.value);
    }
    benchmark::DoNotOptimize(bytes.data());
    // Together with the exposed data pointer, this makes the compiler treat the buffer as
    // observed, so the stores of each pass are kept.
    benchmark::ClobberMemory();
  }
  // Checked once after timing, against the hand-written encoding; only the used prefix is
  // compared, as the rest of the buffer is slack.
  const std::string expected = encoded_headers();
  if (bytes.compare(0, expected.size(), expected) != 0) state.SkipWithError("bad");
}

void write_by_hand(benchmark::State& state) {
  std::string bytes(frames * max_header, '\0');
  for (auto _ : state) {
    hand_writer writer(bytes.data(), bytes.size());
    for (int i = 0; i < frames; ++i) {
      const header h = nth(i);
      writer.u8(h.type), writer.u16_be(h.channel), writer.u32_be(h.length);
      writer.u64_le(h.sequence), writer.leb128(h.value);
    }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
}

// The names set here are the ones the rows in main refer to, so they have to change together.
BENCHMARK(read_with_reader)->Name("read_byte_reader");
BENCHMARK(read_by_hand)->Name("read_by_hand");
BENCHMARK(write_with_writer)->Name("write_byte_writer");
BENCHMARK(write_by_hand)->Name("write_by_hand");

}  // namespace

int main(int argc, char** argv) {
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each row holds a label, the measured benchmark and then its baseline; it comes after the run
  // because the ratios need the collected times.
  reporter.print({
      {"4096 frame headers read, byte_reader", "read_byte_reader", "read_by_hand"},
      {"4096 frame headers written, byte_writer", "write_byte_writer", "write_by_hand"},
  });
  benchmark::Shutdown();
  return 0;
}
