#pragma once

#include <string>

namespace riro {

// A loaded dynamic library, unloaded when the object goes away.
class auto_lib {
 public:
  // Loads the library at path with every symbol resolved now and made
  // visible to libraries loaded later. On failure logs "error loading
  // <path>: <loader's reason>" under "dlopen" and throws the function
  // exception "auto_lib".
  //
  // The working folder is never changed, whatever change_directory says:
  // it belongs to the whole process, and a plug-in finds the libraries it
  // depends on beside itself through its run path ($ORIGIN).
  auto_lib(const std::string& path, bool change_directory);
  ~auto_lib();
  auto_lib(const auto_lib&) = delete;
  auto_lib& operator=(const auto_lib&) = delete;

  // The loader's handle, for looking up symbols.
  void* handle() const { return m_handle; }

 private:
  void* m_handle = nullptr;
};

}  // namespace riro
