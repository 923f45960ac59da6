// JSON text from a peer: the reader either builds a tree or throws, and the
// text the writer makes of that tree reads back as the same tree and the
// same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "json/element.h"
#include "support/fuzz/fuzz_runtime.h"
#include "text/unicode.h"

namespace {

using qorjson::element;

element parse(const std::string& text) {
  element out;
  element::parse_json(out, text.data(), static_cast<int>(text.size()));
  return out;
}

bool is_utf8(const std::string& text) {
  return riro::from_wide(riro::RIRO_CP_UTF8, riro::to_wide(riro::RIRO_CP_UTF8, text)) == text;
}

// True when every key and string of the tree is UTF-8: only such strings
// keep all their bytes through the text form.
bool all_utf8(const element& e) {
  if (const std::string* text = e.c_string()) return is_utf8(*text);
  if (const element::array_type* items = e.c_array()) {
    for (const element& item : *items)
      if (!all_utf8(item)) return false;
  }
  if (const element::object_type* entries = e.c_object()) {
    for (const auto& [key, value] : *entries)
      if (!is_utf8(key) || !all_utf8(value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the writer writes into a netbuf
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  element tree;
  try {
    element::parse_json(tree, reinterpret_cast<const char*>(data), static_cast<int>(size));
  } catch (const vopa::exception&) {
    return 0;
  }
  std::string written = tree.to_javascript();
  element back = parse(written);
  if (!all_utf8(tree)) {
    // The text form dropped the bad bytes; from there on nothing may change.
    tree = std::move(back);
    if (!all_utf8(tree)) __builtin_trap();
    written = tree.to_javascript();
    back = parse(written);
  }
  if (!back.equal(tree) || back.to_javascript() != written) __builtin_trap();
  return 0;
}
