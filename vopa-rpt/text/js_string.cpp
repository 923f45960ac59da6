#include "text/js_string.h"

#include <cstdint>

#include "text/hex.h"
#include "text/unicode.h"

namespace vopa {
namespace {

// The longest form of one UTF-16 unit: "\u" and four digits.
constexpr int max_unit_size = 6;
// The reservation is refilled when fewer bytes than this are left.
constexpr int refill_below = 8;

bool written_as_itself(std::uint16_t unit) {
  if (unit < 0x20 || unit >= 0x7F) return false;
  switch (unit) {
    case '"':
    case '&':
    case '\'':
    case '<':
    case '>':
    case '\\': return false;
    default: return true;
  }
}

// Writes one UTF-16 unit, as itself or escaped; returns the byte count.
int write_unit(std::uint16_t unit, char* out) {
  if (written_as_itself(unit)) {
    out[0] = static_cast<char>(unit);
    return 1;
  }
  out[0] = '\\';
  out[1] = 'u';
  out[2] = vopa_hex_[(unit >> 12) & 0xF];
  out[3] = vopa_hex_[(unit >> 8) & 0xF];
  out[4] = vopa_hex_[(unit >> 4) & 0xF];
  out[5] = vopa_hex_[unit & 0xF];
  return max_unit_size;
}

std::uint16_t unit_at(const std::string& utf16le, std::size_t index) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(utf16le[2 * index]) |
                                    (static_cast<unsigned char>(utf16le[2 * index + 1]) << 8));
}

char quote_of(bool double_quotes) { return double_quotes ? '"' : '\''; }

std::string build_literal(const std::string& text, bool double_quotes) {
  const std::string units = riro::to_utf16le(text);
  const std::size_t count = units.size() / 2;
  std::string out;
  out.reserve(count + 2);
  out += quote_of(double_quotes);
  char piece[max_unit_size];
  for (std::size_t i = 0; i < count; ++i) out.append(piece, write_unit(unit_at(units, i), piece));
  out += quote_of(double_quotes);
  return out;
}

// Room reserved at the back of the buffer ahead of the writes: three
// quarters of the UTF-16 byte count still to come, and some slack.
int reservation(std::size_t units_left) {
  const std::size_t wanted = units_left * 2 * 3 / 4 + refill_below;
  return wanted > 0x40000000 ? 0x40000000 : static_cast<int>(wanted);
}

void append_literal(netbuf& buffer, const std::string& text, bool double_quotes) {
  const std::string units = riro::to_utf16le(text);
  const std::size_t count = units.size() / 2;
  buffer.append(quote_of(double_quotes));

  int room = reservation(count);
  char* p = buffer.allocate_back(room);
  for (std::size_t i = 0; i < count; ++i) {
    if (room < refill_below) {
      buffer.erase_back(room);
      room = reservation(count - i);
      p = buffer.allocate_back(room);
    }
    const int n = write_unit(unit_at(units, i), p);
    p += n;
    room -= n;
  }
  buffer.erase_back(room);
  buffer.append(quote_of(double_quotes));
}

std::string placeholder(bool double_quotes) {
  const char q = quote_of(double_quotes);
  return std::string{q, '?', q};
}

}  // namespace

std::string js_string(const std::string& text, bool placeholder_on_error, bool double_quotes) {
  try {
    return build_literal(text, double_quotes);
  } catch (...) {
    if (!placeholder_on_error) throw;
  }
  return placeholder(double_quotes);
}

void js_string_append(netbuf& buffer, const std::string& text, bool placeholder_on_error,
                      bool double_quotes) {
  const int before = buffer.size();
  try {
    append_literal(buffer, text, double_quotes);
    return;
  } catch (...) {
    // No half-written literal stays behind, whichever way the error goes.
    buffer.erase_back(buffer.size() - before);
    if (!placeholder_on_error) throw;
  }
  buffer.append(placeholder(double_quotes));
}

}  // namespace vopa
