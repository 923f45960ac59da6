#include "os/auto_lib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

// Runs the case from a folder of its own, so that a changed working folder
// would show.
class AutoLib : public testing::Test {
 protected:
  void SetUp() override {
    m_before = std::filesystem::current_path();
    std::filesystem::current_path(m_folder.path());
  }
  void TearDown() override { std::filesystem::current_path(m_before); }

  qor_test::temp_folder m_folder;

 private:
  std::filesystem::path m_before;
};

TEST_F(AutoLib, LoadsAPlugInWithoutLeavingTheWorkingFolder) {
  riro::auto_lib library(VOPA_MODULE_PROBE_PATH, true);
  ASSERT_NE(library.handle(), nullptr);
  EXPECT_NE(::dlsym(library.handle(), "vopa_probe_start"), nullptr);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(m_folder.path()));
}

// The host keeps code of a plug-in (counters, vtables, bound threads) after
// the loader object is gone, so the library must stay mapped; and its symbols
// stay its own, so a later library cannot bind to them.
TEST_F(AutoLib, TheLibraryStaysMappedAndKeepsItsSymbolsLocal) {
  void* entry = nullptr;
  {
    riro::auto_lib library(VOPA_MODULE_PROBE_PATH, false);
    entry = ::dlsym(library.handle(), "vopa_probe_start");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "vopa_probe_start"), nullptr);
  }
  void* again = ::dlopen(VOPA_MODULE_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(again, nullptr) << "the library was unloaded";
  EXPECT_EQ(::dlsym(again, "vopa_probe_start"), entry);
  Dl_info info{};
  EXPECT_NE(::dladdr(entry, &info), 0);
  // A close of the extra handle cannot unmap it either.
  ::dlclose(again);
  EXPECT_NE(::dlopen(VOPA_MODULE_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(AutoLib, AMissingLibraryIsLoggedOnceAndThrows) {
  log_capture log;
  const std::string path = m_folder.file("libnothing.so");
  try {
    riro::auto_lib library(path, true);
    FAIL() << "loaded a library that does not exist";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'auto_lib'");
  }
  const auto lines = log.matching("error loading");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("dlopen: error loading " + path + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("No such file"), std::string::npos) << lines[0];
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(m_folder.path()));
}

TEST_F(AutoLib, AFileThatIsNoLibraryThrows) {
  qor_test::write_file(m_folder.file("libfake.so"), "not a library");
  EXPECT_THROW(riro::auto_lib(m_folder.file("libfake.so"), false), vopa::exception);
}

}  // namespace
