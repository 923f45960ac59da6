/*
 * Converts text between UTF-8, UTF-16 or UTF-32 byte strings and wide strings. to_wide and
 * from_wide pick a converter by code page and start from an empty result. UTF-8 is decoded in one
 * place, decode_utf8, which hands code points to a callback; the callback either fills a
 * piece_buffer or appends UTF-16 directly. The two streaming converters collect output in a
 * piece_buffer, and their string versions are thin wrappers whose sinks append to the result. The
 * UTF-16 and UTF-32 converters go unit by unit through the read and append helpers. No state
 * outlives a call.
 */
#include "text/unicode.h"

#include <cstdint>

#include "base/exception.h"

namespace riro {
namespace {

constexpr std::uint32_t replacement = 0xFFFD;
constexpr std::uint32_t max_code_point = 0x10FFFF;

bool is_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// How many bytes after the lead byte a UTF-8 sequence claims.
int claimed_trailing_bytes(unsigned char lead) {
  // ASCII and stray continuation bytes both claim nothing; well_formed_utf8 tells them apart
  // afterwards at length 1.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  // The five- and six-byte forms are still measured, because a claim that overruns the input ends
  // decoding: F8 as the second-last byte claims 4 and stops it, instead of being skipped.
  if (lead < 0xFC) return 4;
  return 5;
}

// The Unicode Standard's table of well-formed UTF-8 byte sequences.
bool well_formed_utf8(const unsigned char* s, int length) {
  auto continuation = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  const unsigned char lead = s[0];
  switch (length) {
    case 1:
      return lead < 0x80;
    case 2:
      // Leads C0 and C1 could only encode values below 0x80, which have a one-byte form.
      return lead >= 0xC2 && continuation(s[1]);
    case 3: {
      // After E0, a second byte below A0 would give a value under 0x800, an overlong form; after
      // ED, one above 9F would give 0xD800 or more, a surrogate.
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      return s[1] >= low && s[1] <= high && continuation(s[2]);
    }
    case 4: {
      if (lead > 0xF4) return false;
      // F0 90 starts at U+10000, the first value that needs four bytes, and F4 8F ends at
      // U+10FFFF.
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      return s[1] >= low && s[1] <= high && continuation(s[2]) && continuation(s[3]);
    }
    default:
      return false;  // five- and six-byte forms are never well-formed
  }
}

// Decodes UTF-8 leniently (see text/unicode.h), handing each code point to
// emit.
template <class Emit>
void decode_utf8(const unsigned char* p, const unsigned char* end, Emit&& emit) {
  while (p < end) {
    const int trailing = claimed_trailing_bytes(*p);
    // end - p counts the lead byte too, so equality already means that one byte is missing. This
    // check must precede well_formed_utf8, which reads the claimed bytes without a bound of its
    // own.
    if (trailing >= end - p) return;  // the sequence claims more than remains
    // Only one byte is given up, so valid text right behind it survives: in C3 41 the C3 is
    // skipped and 41 still decodes as A.
    if (!well_formed_utf8(p, trailing + 1)) {
      ++p;  // skip the byte where the bad sequence starts
      continue;
    }
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // trailing bytes. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
    std::uint32_t cp = trailing == 0 ? *p : (*p & (0x3Fu >> trailing));
    for (int i = 1; i <= trailing; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
    emit(cp);
    p += trailing + 1;
  }
}

// Writes one code point as UTF-8 into out (room for 4 bytes); returns the
// byte count.
int encode_utf8(std::uint32_t cp, char* out) {
  if (cp > max_code_point) cp = replacement;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append_unit16(std::string& out, std::uint32_t unit, bool little_endian) {
  const char low = static_cast<char>(unit & 0xFF);
  // Callers pass at most 0xFFFF, so the shifted value fits in one byte.
  const char high = static_cast<char>(unit >> 8);
  if (little_endian) {
    out += low;
    out += high;
  } else {
    out += high;
    out += low;
  }
}

void append_utf16(std::string& out, std::uint32_t cp, bool little_endian) {
  if (cp > max_code_point || is_surrogate(cp)) cp = replacement;
  if (cp < 0x10000) {
    append_unit16(out, cp, little_endian);
    return;
  }
  // The 20 bits left after the subtraction are split in halves: 0x1F600 becomes 0xF600, whose
  // upper part 0x3D gives D83D and lower part 0x200 gives DE00.
  cp -= 0x10000;
  append_unit16(out, 0xD800 + (cp >> 10), little_endian);
  append_unit16(out, 0xDC00 + (cp & 0x3FF), little_endian);
}

std::uint32_t read_unit16(const std::string& bytes, std::size_t index, bool little_endian) {
  // The casts stop a negative char from being sign-extended into the other byte. The caller keeps
  // index below size / 2.
  const auto b0 = static_cast<unsigned char>(bytes[2 * index]);
  const auto b1 = static_cast<unsigned char>(bytes[2 * index + 1]);
  return little_endian ? (b0 | (b1 << 8u)) : ((b0 << 8u) | b1);
}

std::uint32_t read_unit32(const std::string& bytes, std::size_t index, bool little_endian) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) {
    // Takes the most significant byte first: little-endian unit 1 is read from bytes 7, 6, 5, 4.
    const auto b = static_cast<unsigned char>(bytes[4 * index + (little_endian ? 3 - i : i)]);
    u = (u << 8) | b;
  }
  return u;
}

void append_unit32(std::string& out, std::uint32_t u, bool little_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = little_endian ? 8 * i : 24 - 8 * i;
    out += static_cast<char>((u >> shift) & 0xFF);
  }
}

// Collects output in a small fixed buffer and hands each full piece, and
// the rest at the end, to a sink.
template <class Unit, std::size_t N, class Sink>
class piece_buffer {
 public:
  piece_buffer(Sink sink, void* context) : m_sink(sink), m_context(context) {}

  // Room for `count` more units, flushing first when needed.
  Unit* room(std::size_t count) {
    // m_used stays within N as long as callers commit no more than they asked room for, so the
    // subtraction cannot wrap. count must not exceed N. With N = 1024 and 1021 used, asking for 4
    // flushes first.
    if (N - m_used < count) flush();
    return m_buffer + m_used;
  }
  void commit(std::size_t count) { m_used += count; }
  void flush() {
    // The sink is not called for an empty buffer, so empty input makes no call at all. The pointer
    // it gets is into m_buffer, which later units overwrite, so a sink must copy what it wants to
    // keep.
    if (m_used != 0) m_sink(m_context, m_buffer, m_used);
    m_used = 0;
  }

 private:
  Sink m_sink;
  void* m_context;
  Unit m_buffer[N];
  std::size_t m_used = 0;
};

void append_wide(void* context, const wchar_t* units, std::size_t count) {
  static_cast<std::wstring*>(context)->append(units, count);
}

void append_bytes(void* context, const char* bytes, std::size_t count) {
  static_cast<std::string*>(context)->append(bytes, count);
}

}  // namespace

void llvm_convert_utf8_to_native_utf32(const char* bytes, std::size_t length, utf32_sink sink,
                                       void* context) {
  piece_buffer<wchar_t, 256, utf32_sink> out(sink, context);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  decode_utf8(p, p + length, [&](std::uint32_t cp) {
    *out.room(1) = static_cast<wchar_t>(cp);
    out.commit(1);
  });
  // Hands on the last partial piece, which room() would send only if more units came.
  out.flush();
}

void llvm_convert_native_utf32_to_utf8(const wchar_t* units, std::size_t length, utf8_sink sink,
                                       void* context) {
  // Four bytes are reserved per element because its length is known only after encoding; just the
  // bytes written are committed.
  piece_buffer<char, 1024, utf8_sink> out(sink, context);
  for (std::size_t i = 0; i < length; ++i)
    out.commit(encode_utf8(static_cast<std::uint32_t>(units[i]), out.room(4)));
  out.flush();
}

void llvm_convert_utf8_to_w(const std::string& utf8, std::wstring& out) {
  llvm_convert_utf8_to_native_utf32(utf8.data(), utf8.size(), append_wide, &out);
}

void llvm_convert_w_to_utf8(const std::wstring& text, std::string& out) {
  llvm_convert_native_utf32_to_utf8(text.data(), text.size(), append_bytes, &out);
}

void llvm_convert_utf16_to_w(const std::string& bytes, bool little_endian, std::wstring& out) {
  const std::size_t units = bytes.size() / 2;  // a trailing odd byte is ignored
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = read_unit16(bytes, i, little_endian);
    if (is_high_surrogate(u)) {
      if (i + 1 == units) return;  // a high surrogate as the very last unit is dropped
      const std::uint32_t next = read_unit16(bytes, i + 1, little_endian);
      // When no low surrogate follows, next is not consumed: D83D 0041 gives two elements, 0xD83D
      // and then 0x41.
      if (is_low_surrogate(next)) {
        // Reverses append_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    out += static_cast<wchar_t>(u);
  }
}

void llvm_convert_w_to_utf16(const std::wstring& text, std::string& out, bool little_endian) {
  for (const wchar_t c : text) append_utf16(out, static_cast<std::uint32_t>(c), little_endian);
}

void llvm_convert_utf32_to_w(const std::string& bytes, bool little_endian, std::wstring& out) {
  const std::size_t units = bytes.size() / 4;  // a trailing partial unit is ignored
  for (std::size_t i = 0; i < units; ++i)
    out += static_cast<wchar_t>(read_unit32(bytes, i, little_endian));
}

void llvm_convert_w_to_utf32(const std::wstring& text, std::string& out, bool little_endian) {
  for (const wchar_t c : text) append_unit32(out, static_cast<std::uint32_t>(c), little_endian);
}

void llvm_convert_utf8_to_utf16(const std::string& utf8, std::string& out, bool little_endian) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  // decode_utf8 emits neither surrogates nor values above U+10FFFF, so append_utf16 has nothing to
  // replace here.
  decode_utf8(p, p + utf8.size(), [&](std::uint32_t cp) { append_utf16(out, cp, little_endian); });
}

std::wstring to_wide(int code_page, const std::string& bytes) {
  std::wstring out;
  switch (code_page) {
    case RIRO_CP_UTF8: llvm_convert_utf8_to_w(bytes, out); break;
    case RIRO_CP_UTF16LE:
    case RIRO_CP_UTF16: llvm_convert_utf16_to_w(bytes, true, out); break;
    case RIRO_CP_UTF16BE: llvm_convert_utf16_to_w(bytes, false, out); break;
    case RIRO_CP_UTF32LE:
    case RIRO_CP_UTF32: llvm_convert_utf32_to_w(bytes, true, out); break;
    case RIRO_CP_UTF32BE: llvm_convert_utf32_to_w(bytes, false, out); break;
    default: break;
  }
  return out;
}

std::string from_wide(int code_page, const std::wstring& text) {
  std::string out;
  switch (code_page) {
    case RIRO_CP_UTF8: llvm_convert_w_to_utf8(text, out); break;
    case RIRO_CP_UTF16LE:
    case RIRO_CP_UTF16: llvm_convert_w_to_utf16(text, out, true); break;
    case RIRO_CP_UTF16BE: llvm_convert_w_to_utf16(text, out, false); break;
    case RIRO_CP_UTF32LE:
    case RIRO_CP_UTF32: llvm_convert_w_to_utf32(text, out, true); break;
    case RIRO_CP_UTF32BE: llvm_convert_w_to_utf32(text, out, false); break;
    default: throw vopa::exception::function("from_wide");
  }
  return out;
}

std::string to_utf16le(const std::string& utf8) {
  std::string out;
  llvm_convert_utf8_to_utf16(utf8, out, true);
  return out;
}

std::size_t utf8_unfinished_tail(const char* utf8, std::size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  // Continuation bytes at the end, as many as a lead byte can claim.
  std::size_t following = 0;
  while (following < length && following < 5 && (p[length - 1 - following] & 0xC0) == 0x80)
    ++following;
  // No possible lead byte was found: the text is empty or holds only continuation bytes.
  if (following == length) return 0;
  // In 41 E2 82 one byte follows E2, which claims two, so the tail is 2 bytes long. In E2 82 AC
  // two follow and the result is 0.
  const int claimed = claimed_trailing_bytes(p[length - 1 - following]);
  return following < static_cast<std::size_t>(claimed) ? following + 1 : 0;
}

}  // namespace riro
