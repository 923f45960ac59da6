/*
 * Loads a shared library with dlopen and, on failure, fetches the loader's reason once, since
 * dlerror clears it, before logging and throwing.
 */
#include "os/auto_lib.h"

#include <dlfcn.h>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"

namespace riro {

auto_lib::auto_lib(const std::string& path, bool) {
  m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_handle) return;
  const char* reason = ::dlerror();
  vopa::errlog("dlopen").log(0, vopa::format("error loading %1%: %2%", path, reason ? reason : ""));
  throw vopa::exception::function("auto_lib");
}

}  // namespace riro
