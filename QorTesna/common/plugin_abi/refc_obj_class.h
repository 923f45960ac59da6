#pragma once

#include <cstdint>

namespace vopa_abi {

// The base of every counted interface that crosses a module boundary. The
// object keeps its own count and destroys itself with its own module's code
// when the count reaches 0; a new object starts at 0. Other modules never
// delete such an object, so the destructor is not part of the interface.
//
// The slot order is the binary contract: add_ref is slot 0, release slot 1.
class refc_obj_class {
 public:
  // Both answer 0; nobody reads the result.
  virtual std::int32_t add_ref() = 0;
  virtual std::int32_t release() = 0;

 protected:
  ~refc_obj_class() = default;
};

}  // namespace vopa_abi
