// Trees another module hands over, as decoded from a peer's packed bytes:
// making a local copy through the element view gives an equal tree or the
// exception of "make" for one nested too deep, never a crash; completing a
// future view with the tree gives the future that same outcome.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "runtime/fut.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

using qorjson::element;

// The containers on the deepest path of the tree.
int depth_of(const element& root) {
  int deepest = 0;
  struct frame {
    const element* e;
    int depth;
  };
  std::vector<frame> pending{{&root, 0}};
  while (!pending.empty()) {
    const frame f = pending.back();
    pending.pop_back();
    if (f.depth > deepest) deepest = f.depth;
    if (const auto* items = f.e->c_array()) {
      for (const element& item : *items) pending.push_back({&item, f.depth + 1});
      if (items->empty() && f.depth + 1 > deepest) deepest = f.depth + 1;
    } else if (const auto* members = f.e->c_object()) {
      for (const auto& member : *members) pending.push_back({&member.second, f.depth + 1});
      if (members->empty() && f.depth + 1 > deepest) deepest = f.depth + 1;
    }
  }
  return deepest;
}

void check(const element& tree) {
  const bool too_deep = depth_of(tree) > xapi_in<element>::max_depth;
  element copy;
  copy.make_string() = "previous";
  try {
    xapi_in<element>(&tree).make(copy);
    if (too_deep || !copy.equal(tree)) __builtin_trap();
  } catch (const vopa::exception& e) {
    if (!too_deep || std::string(e.what()).rfind(":Error in 'make'", 0) != 0) __builtin_trap();
  }

  vopa::fut<element> result;
  xapi_fut<element>(&result).set(tree);
  if (too_deep != (result.try_exception() != nullptr)) __builtin_trap();
  if (!too_deep && !result.get().equal(tree)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the packed form lives in netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool strings_as_netbuf : {false, true}) {
    vopa::netbuf input = qor::fuzz::chunked_netbuf(data, size);
    element tree;
    try {
      tree.pop(input, strings_as_netbuf);
    } catch (const vopa::exception&) {
      continue;
    }
    check(tree);
  }
  return 0;
}
