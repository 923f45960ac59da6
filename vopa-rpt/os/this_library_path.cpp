#include "os/this_library_path.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <memory>

#include "base/exception.h"
#include "files/standard_folders.h"

namespace vopa {

std::string get_this_dll_path() {
  Dl_info info{};
  link_map* map = nullptr;
  // Any address inside this file's code lies in the object that holds it.
  if (::dladdr1(reinterpret_cast<void*>(&get_this_dll_path), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
      !map)
    throw exception::function("get_this_dll_path");
  // The program's own entry has an empty name.
  if (!map->l_name || map->l_name[0] == '\0') return get_exe_path();
  std::unique_ptr<char, decltype(&::free)> real(::realpath(map->l_name, nullptr), &::free);
  if (!real) throw exception::function("get_this_dll_path");
  return real.get();
}

}  // namespace vopa
