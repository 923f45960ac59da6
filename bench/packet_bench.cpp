// Writing and reading back one message of 20 fields (integers of several
// widths, flags and short texts) in the packet encoding, on a netbuf and on
// a std::string, against a baseline in the same binary: the same fields
// copied with memcpy into a std::string at fixed widths (texts with a 4-byte
// length) and copied back out. After the runs a line gives each packet
// carrier's time as a ratio of the baseline's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "ratio_reporter.h"

namespace {

// The fields of a typical control message: ids, sizes, flags, names.
struct message {
  int command = 17;
  int channel = -3;
  long long offset = 1234567890123LL;
  long long size = 98765;
  // Bit 31 is set, so the value, 2147483649, lies above the signed int range and tests that the
  // packet type keeps it unsigned.
  unsigned int flags = 0x80000001u;
  unsigned short port = 443;
  bool compressed = true;
  bool last = false;
  std::string name = "report.txt";
  // At 36 characters this text outgrows the inline buffer of the common std::string
  // implementations, while the other texts, at most 10 characters long, fit into it.
  std::string path = "/Users/operator/Documents/report.txt";
  int sequence = 100000;
  int window = 65535;
  long long started = 1718000000000LL;
  unsigned long long checksum = 0xfeedfacecafebeefULL;
  std::string mime = "text/plain";
  int retries = 0;
  bool resume = true;
  std::string owner = "operator";
  unsigned int mode = 0644;
  int priority = -1;
};

// Pushes in the reverse of pop_message's order, priority first and command last, because the
// carrier gives back first what was pushed last. A new field goes into both lists at mirrored
// places and with the same vopa_packet type; otherwise the pops after it start at the wrong
// position.
template <class C>
void push_message(C& c, const message& m) {
  using vopa::vopa_packet;
  vopa_packet<int>::push(c, m.priority);
  vopa_packet<unsigned int>::push(c, m.mode);
  vopa_packet<std::string>::push(c, m.owner);
  vopa_packet<bool>::push(c, m.resume);
  vopa_packet<int>::push(c, m.retries);
  vopa_packet<std::string>::push(c, m.mime);
  vopa_packet<unsigned long long>::push(c, m.checksum);
  vopa_packet<long long>::push(c, m.started);
  vopa_packet<int>::push(c, m.window);
  vopa_packet<int>::push(c, m.sequence);
  vopa_packet<std::string>::push(c, m.path);
  vopa_packet<std::string>::push(c, m.name);
  vopa_packet<bool>::push(c, m.last);
  vopa_packet<bool>::push(c, m.compressed);
  vopa_packet<unsigned short>::push(c, m.port);
  vopa_packet<unsigned int>::push(c, m.flags);
  vopa_packet<long long>::push(c, m.size);
  vopa_packet<long long>::push(c, m.offset);
  vopa_packet<int>::push(c, m.channel);
  vopa_packet<int>::push(c, m.command);
}

// Starts with command, the field pushed last, and consumes the carrier on the way, so a filled
// carrier serves for one call.
template <class C>
void pop_message(C& c, message& m) {
  using vopa::vopa_packet;
  vopa_packet<int>::pop(c, m.command);
  vopa_packet<int>::pop(c, m.channel);
  vopa_packet<long long>::pop(c, m.offset);
  vopa_packet<long long>::pop(c, m.size);
  vopa_packet<unsigned int>::pop(c, m.flags);
  vopa_packet<unsigned short>::pop(c, m.port);
  vopa_packet<bool>::pop(c, m.compressed);
  vopa_packet<bool>::pop(c, m.last);
  vopa_packet<std::string>::pop(c, m.name);
  vopa_packet<std::string>::pop(c, m.path);
  vopa_packet<int>::pop(c, m.sequence);
  vopa_packet<int>::pop(c, m.window);
  vopa_packet<long long>::pop(c, m.started);
  vopa_packet<unsigned long long>::pop(c, m.checksum);
  vopa_packet<std::string>::pop(c, m.mime);
  vopa_packet<int>::pop(c, m.retries);
  vopa_packet<bool>::pop(c, m.resume);
  vopa_packet<std::string>::pop(c, m.owner);
  vopa_packet<unsigned int>::pop(c, m.mode);
  vopa_packet<int>::pop(c, m.priority);
}

// The carrier is built, filled, emptied and destroyed inside the timed loop, so its allocations
// are part of the result. The two messages are made once per run, outside the timing.
template <class C>
void packet_round_trip(benchmark::State& state) {
  const message sent;
  message received;
  for (auto _ : state) {
    C c;
    push_message(c, sent);
    pop_message(c, received);
    benchmark::DoNotOptimize(received);
  }
  if (received.path != sent.path || received.checksum != sent.checksum) state.SkipWithError("bad");
}

// The baseline: fixed-width copies, written and read front to back.
class flat_writer {
 public:
  // Appends the value's bytes in host order with no padding, which is enough because the reader
  // runs in the same process. T has to be trivially copyable.
  template <class T>
  void put(const T& value) {
    m_out.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // For a std::string this overload wins over the template, which would append the string object
  // itself, pointer included, instead of its characters. "report.txt" becomes a 4-byte length of
  // 10 and then 10 characters, 14 bytes in all.
  void put(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    m_out.append(text);
  }
  std::string& bytes() { return m_out; }

 private:
  std::string m_out;
};

class flat_reader {
 public:
  // Keeps a reference, not a copy, so the string must outlive the reader; a temporary would dangle
  // after this constructor.
  explicit flat_reader(const std::string& in) : m_in(in) {}
  template <class T>
  void get(T& value) {
    // Fields are packed, so they can start at unaligned offsets: the length of path lies at byte
    // 46. memcpy reads it there, where a cast pointer would not be allowed to.
    std::memcpy(&value, m_in.data() + m_pos, sizeof value);
    m_pos += sizeof value;
  }
  void get(std::string& text) {
    std::uint32_t length = 0;
    get(length);
    // The length read just before bounds the copy, so the gets must follow the order and types of
    // the puts exactly.
    text.assign(m_in, m_pos, length);
    m_pos += length;
  }

 private:
  const std::string& m_in;
  std::size_t m_pos = 0;
};

void memcpy_round_trip(benchmark::State& state) {
  const message m;
  message r;
  for (auto _ : state) {
    flat_writer w;
    // The comma operator evaluates left to right, so the fields land in the order written. One
    // message takes 149 bytes with 4-byte int, 8-byte long long and 1-byte bool.
    w.put(m.command), w.put(m.channel), w.put(m.offset), w.put(m.size), w.put(m.flags);
    w.put(m.port), w.put(m.compressed), w.put(m.last), w.put(m.name), w.put(m.path);
    w.put(m.sequence), w.put(m.window), w.put(m.started), w.put(m.checksum), w.put(m.mime);
    w.put(m.retries), w.put(m.resume), w.put(m.owner), w.put(m.mode), w.put(m.priority);
    flat_reader in(w.bytes());
    in.get(r.command), in.get(r.channel), in.get(r.offset), in.get(r.size), in.get(r.flags);
    in.get(r.port), in.get(r.compressed), in.get(r.last), in.get(r.name), in.get(r.path);
    in.get(r.sequence), in.get(r.window), in.get(r.started), in.get(r.checksum), in.get(r.mime);
    in.get(r.retries), in.get(r.resume), in.get(r.owner), in.get(r.mode), in.get(r.priority);
    benchmark::DoNotOptimize(r);
  }
  if (r.path != m.path || r.checksum != m.checksum) state.SkipWithError("bad");
}

// These names become the reporter's keys, so they must match the strings that main passes to
// print().
BENCHMARK(packet_round_trip<vopa::netbuf>)->Name("packet_netbuf");
BENCHMARK(packet_round_trip<std::string>)->Name("packet_string");
BENCHMARK(memcpy_round_trip)->Name("memcpy_string");

}  // namespace

int main(int argc, char** argv) {
  // The buffer runs on the implementation that start-up installs.
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With no measure or goal given, both lines compare time, lower being better. A line is left out
  // when a command-line filter kept either of its benchmarks from running.
  reporter.print({
      {"20-field round trip, packet on netbuf", "packet_netbuf", "memcpy_string"},
      {"20-field round trip, packet on string", "packet_string", "memcpy_string"},
  });
  benchmark::Shutdown();
  return 0;
}
