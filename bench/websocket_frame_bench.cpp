// Masking a WebSocket payload against copying it: both take 16 MiB from a
// buffer of received pieces into one new netbuf block, so the ratio shows
// what the XOR costs on top of the copy (1 means free).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "ratio_reporter.h"
#include "tunnel/websocket_frame.h"

namespace {

using vopa::netbuf;

constexpr int total = 16 << 20;
// Pieces as a socket hands them over; few enough that the buffer keeps them.
constexpr int piece = 256 << 10;

netbuf received_payload() {
  const std::string bytes(piece, 'w');
  netbuf b;
  for (int done = 0; done < total; done += piece) b.append(netbuf::from_string(bytes));
  return b;
}

void mask(benchmark::State& state) {
  const netbuf source = received_payload();
  for (auto _ : state) {
    netbuf out;
    vopa::websocket_frame_header_13::apply_masking_key(out, source, 0x3d21fa37u);
    benchmark::DoNotOptimize(out.get_ptr());
  }
  state.SetBytesProcessed(state.iterations() * total);
}

void copy(benchmark::State& state) {
  const netbuf source = received_payload();
  for (auto _ : state) {
    netbuf out;
    source.copy_front(out.allocate_back(total), total);
    benchmark::DoNotOptimize(out.get_ptr());
  }
  state.SetBytesProcessed(state.iterations() * total);
}

}  // namespace

int main(int argc, char** argv) {
  // The buffer runs on the implementation that start-up installs.
  static vopa::init runtime(nullptr);

  benchmark::RegisterBenchmark("mask_16MiB", mask)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memcpy_16MiB", copy)->Unit(benchmark::kMillisecond);

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"masking 16 MiB", "mask_16MiB", "memcpy_16MiB"}});
  benchmark::Shutdown();
  return 0;
}
