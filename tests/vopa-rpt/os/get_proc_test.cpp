/*
 * Looks up symbols in a loaded plug-in library, through both the typed out-pointer form and the
 * one that returns a plain address. The addresses are compared with what dlsym gives for the same
 * handle.
 */
#include "os/get_proc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "support/exception_text.h"

namespace {

// Any function type: the lookup only converts the address.
using probe_start_fn = int (*)(void*, int, void*, void*);

TEST(GetProc, FindsAnExportedSymbolAsATypedPointer) {
  riro::auto_lib library(VOPA_MODULE_PROBE_PATH, false);
  probe_start_fn start = nullptr;
  riro::get_proc(start, library, "vopa_probe_start");
  EXPECT_EQ(reinterpret_cast<void*>(start), ::dlsym(library.handle(), "vopa_probe_start"));
  EXPECT_EQ(riro::get_proc(library, "vopa_probe_start"), reinterpret_cast<void*>(start));
}

// The out pointer keeps its value when the lookup fails.
TEST(GetProc, AMissingSymbolThrowsNamingIt) {
  riro::auto_lib library(VOPA_MODULE_PROBE_PATH, false);
  probe_start_fn out = nullptr;
  const std::string text = qor_test::failure_of([&] { riro::get_proc(out, library, "load_plugin_v4"); });
  // rfind with position 0 matches only at the start, so this is a prefix test; the loader's own
  // message follows the symbol name.
  EXPECT_EQ(text.rfind(":Error in 'get_proc' load_plugin_v4: ", 0), 0u) << text;
  EXPECT_NE(text.find("undefined symbol"), std::string::npos) << text;
  EXPECT_EQ(out, nullptr);
}

}  // namespace
