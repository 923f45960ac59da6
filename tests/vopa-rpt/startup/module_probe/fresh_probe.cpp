/*
 * Copies the probe library into a new temporary folder, loads that copy and returns its
 * vopa_probe_start; a failed mkdtemp or dlopen adds a test failure and returns null.
 */
#include "fresh_probe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

probe_start_fn load_fresh_probe() {
  static std::atomic<int> copies{0};
  char pattern[] = "/tmp/vopa-probe-XXXXXX";
  const char* folder = ::mkdtemp(pattern);
  if (!folder) {
    ADD_FAILURE() << "mkdtemp failed";
    return nullptr;
  }
  const fs::path copy = fs::path(folder) / ("probe" + std::to_string(copies++) + ".so");
  fs::copy_file(VOPA_MODULE_PROBE_PATH, copy);
  void* library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  fs::remove_all(folder);  // the mapping stays valid after the file is gone
  if (!library) {
    ADD_FAILURE() << "dlopen: " << ::dlerror();
    return nullptr;
  }
  // A missing symbol gives null without a failure here, so callers must check the result.
  return reinterpret_cast<probe_start_fn>(::dlsym(library, "vopa_probe_start"));
}
