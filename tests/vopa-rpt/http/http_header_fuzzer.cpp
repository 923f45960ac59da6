// An HTTP head from a peer: the first byte says request or response, the
// rest arrives. Parsing either completes, waits for more or throws the parse
// error; the bytes arriving in pieces give the head, the bytes after it and
// the outcome of the whole read at once; and a completed head, written out,
// reads back to a head that writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "http/http_header.h"
#include "http/http_status_text.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

// How a read came out: the parse state, the bytes after a completed head,
// or the error's text.
struct outcome {
  int state = riro::http::state_first_line;
  std::string error;
  std::string rest;

  bool operator==(const outcome&) const = default;
};

std::string as_bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The head written out, or nothing when the writer refuses its texts.
std::optional<std::string> written(const riro::http& head) {
  vopa::netbuf out;
  try {
    head.pop(out);
  } catch (const vopa::exception&) {
    return std::nullopt;
  }
  return out.to_string();
}

outcome read_whole(riro::http& head, const std::string& bytes) {
  outcome result;
  try {
    vopa::netbuf rest;
    head.push(vopa::netbuf::from_string(bytes), rest);
    result.rest = rest.to_string();
  } catch (const vopa::exception& e) {
    result.error = e.what();
  }
  result.state = head.state;
  return result;
}

outcome read_pieces(riro::http& head, const uint8_t* data, size_t size) {
  outcome result;
  qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, size_t length) {
    if (!result.error.empty()) return;
    try {
      vopa::netbuf rest;
      if (head.push(vopa::netbuf::from_string(as_bytes(piece, length)), rest))
        result.rest += rest.to_string();
    } catch (const vopa::exception& e) {
      result.error = e.what();
    }
  });
  result.state = head.state;
  return result;
}

riro::http empty_head(bool request) {
  riro::http head;
  head.is_request = request;
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();      // heads live in netbufs
  riro::http_init_error_codes();  // the reasons a response is written with
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool request = data[0] & 1;
  ++data;
  --size;

  riro::http whole = empty_head(request);
  const outcome from_whole = read_whole(whole, as_bytes(data, size));
  riro::http pieces = empty_head(request);
  const outcome from_pieces = read_pieces(pieces, data, size);
  if (!(from_whole == from_pieces)) __builtin_trap();
  if (from_whole.state != riro::http::state_complete) return 0;
  if (written(whole) != written(pieces)) __builtin_trap();

  try {
    whole.content_length();
  } catch (const vopa::exception&) {
    // A negative length is refused.
  }

  const std::optional<std::string> first = written(whole);
  if (!first) return 0;
  riro::http again = empty_head(request);
  const outcome back = read_whole(again, *first);
  if (back.state != riro::http::state_complete || !back.rest.empty() || written(again) != first)
    __builtin_trap();
  return 0;
}
