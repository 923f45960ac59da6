// The viewer's message loop over a server's bytes. The first input byte
// chooses the start: bit 0 set puts a handshake (3.8, or 3.9 with bit 1)
// and a ServerInit of 64 x 48 in front of the rest, so the bytes reach the
// update and message readers; clear, the rest is the whole stream from the
// server's version on. The decoder must never draw outside its frames, and
// the bytes fed whole and in pieces of 1, 2, 3, ... bytes must give the same
// states and pictures (a run that fails sends nothing it wrote, so only the
// answers may differ, those fed whole being the first of the others).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decoder/decoder_harness.h"
#include "decoder/session_outcome.h"
#include "support/fuzz/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string stream;
  if (data[0] & 1) {
    jorm_test::server_script s;
    stream = s.handshake((data[0] & 2) ? 9 : 8).server_init(64, 48).take();
  }
  stream.append(reinterpret_cast<const char*>(data + 1), size - 1);

  // Frames stay small whatever size the bytes name.
  constexpr std::int64_t largest_frame = 1 << 16;
  jorm_test::session_outcome whole = jorm_test::run_session(stream, false, largest_frame);
  jorm_test::session_outcome pieces = jorm_test::run_session(stream, true, largest_frame);
  if (whole.bad_calls != 0 || pieces.bad_calls != 0) std::abort();
  if (pieces.sent.compare(0, whole.sent.size(), whole.sent) != 0) std::abort();
  whole.sent.clear();
  pieces.sent.clear();
  if (!(whole == pieces)) std::abort();
  return 0;
}
