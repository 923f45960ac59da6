#include "os/this_library_path.h"

#include <gtest/gtest.h>

#include "files/standard_folders.h"

namespace {

// The test program links the runtime in, so the file holding it is the
// program (the loader names it with an empty string, which must not leak).
TEST(ThisLibraryPath, InsideTheProgramIsTheProgramsCanonicalPath) {
  const std::string path = vopa::get_this_dll_path();
  EXPECT_EQ(path, vopa::get_exe_path());
  EXPECT_EQ(path.front(), '/');
}

}  // namespace
