// The binary form of trees from a peer: decoding either builds a tree or
// throws; decoding with strings as netbufs gives the same tree; and the tree
// written again decodes to itself, using up exactly what was written.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "json/element.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

using qorjson::element;

// The tree the bytes decode to, or nothing when decoding throws.
std::optional<element> decode(vopa::netbuf bytes, bool strings_as_netbuf) {
  element tree;
  try {
    tree.pop(bytes, strings_as_netbuf);
  } catch (const vopa::exception&) {
    return std::nullopt;
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the binary form lives in netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vopa::netbuf input = qor::fuzz::chunked_netbuf(data, size);
  const std::optional<element> tree = decode(input, false);
  const std::optional<element> shared = decode(input, true);
  if (tree.has_value() != shared.has_value()) __builtin_trap();
  if (!tree) return 0;
  if (!shared->equal(*tree)) __builtin_trap();

  vopa::netbuf written;
  tree->push(written);
  element back;
  back.pop(written, false);
  if (!written.empty() || !back.equal(*tree)) __builtin_trap();
  return 0;
}
