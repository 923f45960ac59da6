#include "os/get_proc.h"

#include <dlfcn.h>

#include "base/exception.h"

namespace riro {

void* get_proc(const auto_lib& library, const char* name) {
  // A symbol may be found with the value null; only the loader's error
  // state tells a missing one apart.
  ::dlerror();
  void* address = ::dlsym(library.handle(), name);
  const char* reason = ::dlerror();
  if (!reason) return address;
  vopa::exception e = vopa::exception::function("get_proc");
  e.stream() << " " << name << ": " << reason;
  throw e;
}

}  // namespace riro
