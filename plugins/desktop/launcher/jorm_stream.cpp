// jorm_stream: the encoder proxy process. It loads the desktop plug-in
// library from its own folder and runs the library's JormStream, which reads
// this process's command line; the exit status is what JormStream returns.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int launch_failed = 2;

// The folder of this program's file, without a trailing "/"; empty when
// the link cannot be read.
std::string own_folder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

int main() {
  const std::string folder = own_folder();
  if (folder.empty()) {
    ::fprintf(stderr, "jorm_stream: cannot find its own folder\n");
    return launch_failed;
  }
  const std::string library = folder + "/libdesktop.so";
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    ::fprintf(stderr, "jorm_stream: cannot load %s: %s\n", library.c_str(), reason ? reason : "");
    return launch_failed;
  }
  using entry_fn = int (*)();
  auto entry = reinterpret_cast<entry_fn>(::dlsym(handle, "JormStream"));
  if (!entry) {
    ::fprintf(stderr, "jorm_stream: %s has no JormStream\n", library.c_str());
    return launch_failed;
  }
  return entry();
}
