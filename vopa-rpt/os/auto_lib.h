#pragma once

#include <string>

namespace riro {

// A loaded dynamic library that stays mapped for the rest of the process.
//
// It is never unloaded, also when the object goes away: the process keeps
// counters, functions, vtables and bound threads that point into it, and
// unloading really unmaps the code on Linux.
class auto_lib {
 public:
  // Loads the library at path with every symbol resolved now, its symbols
  // kept to itself (a later library cannot bind to them) and marked never to
  // be unloaded. On failure logs "error loading
  // <path>: <loader's reason>" under "dlopen" and throws the function
  // exception "auto_lib".
  //
  // The working folder is never changed, whatever change_directory says:
  // it belongs to the whole process, and a plug-in finds the libraries it
  // depends on beside itself through its run path ($ORIGIN).
  auto_lib(const std::string& path, bool change_directory);
  // Forgets the handle; the library stays loaded.
  ~auto_lib() = default;
  auto_lib(const auto_lib&) = delete;
  auto_lib& operator=(const auto_lib&) = delete;

  // The loader's handle, for looking up symbols.
  void* handle() const { return m_handle; }

 private:
  void* m_handle = nullptr;
};

}  // namespace riro
