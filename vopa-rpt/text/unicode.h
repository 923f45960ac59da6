#pragma once

#include <cstddef>
#include <string>

// Conversions between UTF-8, UTF-16, UTF-32 and wide text.
//
// Wide text holds one code point per element. UTF-16 and UTF-32 travel in
// byte strings, two or four bytes per unit, in the byte order the caller
// names; a trailing partial unit is ignored.
//
// Every conversion is lenient and never throws for bad input:
//  - Reading UTF-8, a lead byte that claims more bytes than remain ends the
//    conversion (that sequence and the rest are dropped); any other sequence
//    that is not well-formed (stray continuation byte, C0/C1, overlong form,
//    encoded surrogate, value above U+10FFFF) loses its first byte and
//    conversion goes on with the next one. No U+FFFD is ever produced.
//  - Reading UTF-16, a surrogate pair gives its code point, an unpaired
//    surrogate is passed on as its own value, and a high surrogate as the
//    very last unit is dropped.
//  - Writing UTF-16, a surrogate value or a value above U+10FFFF becomes
//    U+FFFD; writing UTF-8, a value above U+10FFFF becomes U+FFFD and a
//    surrogate value is written in its own three-byte form.
//  - UTF-32 units are copied as they are (byte-swapped when needed).
namespace riro {

static_assert(sizeof(wchar_t) == 4, "wide text needs 32-bit elements");

// The byte form selected by a code-page value.
enum RIRO_CP_ : int {
  RIRO_CP_UTF8 = 0,
  RIRO_CP_UTF16LE = 1,
  RIRO_CP_UTF16BE = 2,
  RIRO_CP_UTF16 = 3,  // the machine's order: little-endian
  RIRO_CP_UTF32LE = 4,
  RIRO_CP_UTF32BE = 5,
  RIRO_CP_UTF32 = 6,  // the machine's order: little-endian
};

// Wide text from the byte form of the code page; empty for an unknown page.
std::wstring to_wide(int code_page, const std::string& bytes);
// The byte form of the code page; throws the function exception "from_wide"
// for an unknown page.
std::string from_wide(int code_page, const std::wstring& text);
// UTF-8 to UTF-16 little-endian.
std::string to_utf16le(const std::string& utf8);

// The converters below append to their output.
void llvm_convert_utf8_to_w(const std::string& utf8, std::wstring& out);
void llvm_convert_w_to_utf8(const std::wstring& text, std::string& out);
void llvm_convert_utf16_to_w(const std::string& bytes, bool little_endian, std::wstring& out);
void llvm_convert_w_to_utf16(const std::wstring& text, std::string& out, bool little_endian);
void llvm_convert_utf32_to_w(const std::string& bytes, bool little_endian, std::wstring& out);
void llvm_convert_w_to_utf32(const std::wstring& text, std::string& out, bool little_endian);
void llvm_convert_utf8_to_utf16(const std::string& utf8, std::string& out, bool little_endian);

// The number of bytes at the end of the UTF-8 text that begin a sequence
// whose lead byte claims more bytes than follow it (0 when the text ends
// with a whole sequence or with a byte that starts none). Text cut into
// pieces keeps a character whole when this tail moves to the next piece.
std::size_t utf8_unfinished_tail(const char* utf8, std::size_t length);

// Streaming forms: the output is handed to the sink piece by piece, in
// order, as it is produced.
using utf32_sink = void (*)(void* context, const wchar_t* units, std::size_t count);
using utf8_sink = void (*)(void* context, const char* bytes, std::size_t count);
void llvm_convert_utf8_to_native_utf32(const char* bytes, std::size_t length, utf32_sink sink,
                                       void* context);
void llvm_convert_native_utf32_to_utf8(const wchar_t* units, std::size_t length, utf8_sink sink,
                                       void* context);

}  // namespace riro
