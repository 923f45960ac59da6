#pragma once

#include <type_traits>

#include "os/auto_lib.h"

namespace riro {

// The address of the symbol name in the loaded library. Throws the function
// exception "get_proc", followed by the name and the loader's reason, when
// the library has no such symbol.
void* get_proc(const auto_lib& library, const char* name);

// As above, stored into a typed function pointer.
template <class Function>
  requires std::is_function_v<Function>
void get_proc(Function*& out, const auto_lib& library, const char* name) {
  out = reinterpret_cast<Function*>(get_proc(library, name));
}

}  // namespace riro
