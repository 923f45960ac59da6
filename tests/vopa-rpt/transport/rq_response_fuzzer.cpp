// The relay's answer to an RQ handshake, as it arrives: the head parser and
// the answer reader either give the fields or throw vopa::exception, and
// the head arriving in pieces reads as the head arriving whole, with the
// same bytes left behind it for the stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "http/http_header.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "transport/rq_handshake.h"

namespace {

struct outcome {
  bool complete = false;
  bool failed = false;
  int status = 0;
  std::string server;
  unsigned long long state = 0;
  std::string left;
  bool operator==(const outcome&) const = default;
};

outcome read(const uint8_t* data, size_t size, bool in_pieces) {
  riro::http head;
  head.is_request = false;
  outcome out;
  try {
    auto push = [&](const uint8_t* p, size_t n) {
      if (out.complete) {
        out.left.append(reinterpret_cast<const char*>(p), n);
        return;
      }
      vopa::netbuf rest;
      out.complete =
          head.push(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n)), rest);
      if (out.complete) out.left = rest.to_string();
    };
    if (in_pieces)
      qor::fuzz::for_each_piece(data, size, push);
    else
      push(data, size);
    if (!out.complete) return out;
    const vopa::rq_response answer = vopa::rq_response::read(head);
    out.status = answer.status;
    out.server = answer.server;
    out.state = answer.state;
  } catch (const vopa::exception&) {
    out = outcome{};
    out.failed = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!(read(data, size, false) == read(data, size, true))) __builtin_trap();
  return 0;
}
