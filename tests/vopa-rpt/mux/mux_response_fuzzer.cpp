// The relay's answer to the MUXV2 request, as it arrives: the head parser
// and the response reader either give the fields or throw vopa::exception,
// and the head arriving in pieces reads as the head arriving whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "http/http_header.h"
#include "mux/mux_response.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

struct outcome {
  bool complete = false;
  bool failed = false;
  bool accepted = false;
  std::string fields;
  std::string left;
  bool operator==(const outcome&) const = default;
};

struct reader {
  riro::http head;
  reader() { head.is_request = false; }
};

outcome read(const uint8_t* data, size_t size, bool in_pieces) {
  reader r;
  outcome out;
  vopa::netbuf rest;
  try {
    auto push = [&](const uint8_t* p, size_t n) {
      if (out.complete) {
        out.left.append(reinterpret_cast<const char*>(p), n);
        return;
      }
      rest.clear();
      out.complete = r.head.push(
          vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n)), rest);
      if (out.complete) out.left = rest.to_string();
    };
    if (in_pieces)
      qor::fuzz::for_each_piece(data, size, push);
    else
      push(data, size);
    if (!out.complete) return out;
    const vopa::mux_response response = vopa::mux_response::read(r.head);
    out.accepted = response.accepted;
    out.fields = response.grid_name + "|" + response.key_cs + "|" + response.server + "|" +
                 response.udp_destination + "|" + std::to_string(response.service_here);
  } catch (const vopa::exception&) {
    out.failed = true;
    out.left.clear();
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
