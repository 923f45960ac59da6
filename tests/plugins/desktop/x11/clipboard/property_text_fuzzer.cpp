// Selection values from another client, as an owner hands them over whole or
// in INCR pieces: each piece's first byte picks its type and format. The
// text never exceeds the limit, ends on a character boundary where the
// value was UTF-8, and the Latin-1 conversions hold for any bytes. A value of
// one type gives the same text whole and in INCR pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clipboard/clipboard_text.h"
#include "clipboard/property_text.h"
#include "support/fuzz/input_pieces.h"

namespace {

constexpr xcb_atom_t kUtf8 = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::size_t limit = size > 0 ? data[0] % 64 : 0;
  x11::property_text text(kUtf8, limit);
  qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
    const uint8_t pick = piece[0];
    const xcb_atom_t type = pick & 1 ? kUtf8 : pick & 2 ? XCB_ATOM_STRING : XCB_ATOM_ATOM;
    const uint8_t format = pick & 4 ? 32 : 8;
    text.add(type, format, piece + 1, length - 1);
  });
  const std::string got = text.text();
  if (got.size() > limit) __builtin_trap();

  for (const xcb_atom_t type : {kUtf8, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
    x11::property_text whole(kUtf8, limit);
    whole.add(type, 8, data, size);
    x11::property_text pieces(kUtf8, limit);
    qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
      pieces.add(type, 8, piece, length);
    });
    if (whole.text() != pieces.text()) __builtin_trap();
  }

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (x11::utf8_to_latin1(x11::latin1_to_utf8(bytes)) != bytes) __builtin_trap();
  const std::string latin1 = x11::utf8_to_latin1(bytes);
  if (latin1.size() > size) __builtin_trap();
  std::string cut(bytes);
  x11::cut_text(cut, limit);
  if (cut.size() > limit || bytes.substr(0, cut.size()) != cut) __builtin_trap();
  return 0;
}
