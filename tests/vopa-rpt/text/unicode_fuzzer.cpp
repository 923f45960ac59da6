// Text of any encoding from a peer: the same bytes read as UTF-8, UTF-16
// and UTF-32 in both orders. Each reading written back in its own form and
// read again gives the same text, except what that form cannot hold
// (surrogates in UTF-16 become U+FFFD); UTF-32 comes back byte for byte;
// the streaming and the direct converters agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/unicode.h"

namespace {

using namespace riro;

bool is_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void append_wide(void* context, const wchar_t* units, std::size_t count) {
  static_cast<std::wstring*>(context)->append(units, count);
}

void append_bytes(void* context, const char* bytes, std::size_t count) {
  static_cast<std::string*>(context)->append(bytes, count);
}

void check_utf8(const std::string& bytes) {
  const std::wstring text = to_wide(RIRO_CP_UTF8, bytes);
  for (const wchar_t c : text) {
    if (is_surrogate(c) || static_cast<std::uint32_t>(c) > 0x10FFFF) __builtin_trap();
  }
  if (to_wide(RIRO_CP_UTF8, from_wide(RIRO_CP_UTF8, text)) != text) __builtin_trap();

  std::wstring streamed;
  llvm_convert_utf8_to_native_utf32(bytes.data(), bytes.size(), append_wide, &streamed);
  if (streamed != text) __builtin_trap();
  if (to_utf16le(bytes) != from_wide(RIRO_CP_UTF16LE, text)) __builtin_trap();
}

void check_utf16(const std::string& bytes, int code_page, int other_order) {
  const std::wstring text = to_wide(code_page, bytes);
  std::wstring expected = text;
  for (wchar_t& c : expected) {
    if (is_surrogate(c)) c = 0xFFFD;
  }
  if (to_wide(code_page, from_wide(code_page, text)) != expected) __builtin_trap();

  std::string swapped = bytes;
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  if (to_wide(other_order, swapped) != text) __builtin_trap();
}

void check_utf32(const std::string& bytes, int code_page) {
  const std::wstring text = to_wide(code_page, bytes);
  if (from_wide(code_page, text) != bytes.substr(0, bytes.size() / 4 * 4)) __builtin_trap();

  // Any 32-bit values, written as UTF-8 both ways.
  std::string streamed;
  llvm_convert_native_utf32_to_utf8(text.data(), text.size(), append_bytes, &streamed);
  if (streamed != from_wide(RIRO_CP_UTF8, text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_utf8(bytes);
  check_utf16(bytes, RIRO_CP_UTF16LE, RIRO_CP_UTF16BE);
  check_utf16(bytes, RIRO_CP_UTF16BE, RIRO_CP_UTF16LE);
  check_utf32(bytes, RIRO_CP_UTF32LE);
  check_utf32(bytes, RIRO_CP_UTF32BE);
  return 0;
}
