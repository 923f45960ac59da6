/*
 * Checks that registrations made by one loaded module can be dropped from a plug-in init object by
 * an address inside that module, while the rest stay. The fixture registers a type and a counter
 * from the test binary, then runs a probe library's entry point on the same init object. Each test
 * hands an address to forget_module_registrations and compares the type and counter names left.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "init_fixture.h"
#include "os/auto_lib.h"
#include "plugin_abi/load_plugin.h"
#include "plugin_host/plugin_init_impl.h"
#include "runtime/atomic.h"

namespace {

using lines = std::vector<std::string>;
using qor_tesna::plugin_v4::collect_counters;
using qor_tesna::plugin_v4::forget_module_registrations;

// Its code lies in the test binary, so a type registered with it does not belong to the probe's
// module.
plugin_abi::session_plugin_ifc* host_create(plugin_abi::session_program_ifc*) { return nullptr; }

class ModuleRegistrations : public qor_test::InitFixture {
 protected:
  // Registers a type and a counter of the host's own, then runs the probe
  // variant that registers its counters and its type "probe" and fails.
  void SetUp() override {
    ASSERT_EQ(init->register_plugin("host_type", &host_create, nullptr), 0);
    init->register_counter("host_count", &m_host_count);
    m_entry = reinterpret_cast<load_plugin_v4_fn>(::dlsym(m_library.handle(), load_plugin_v4_name));
    ASSERT_NE(m_entry, nullptr);
    // The entry point reports failure with 1, yet what it registered before that stays, as the
    // next check shows.
    ASSERT_EQ(m_entry(init), 1);
    ASSERT_EQ(type_names(), (lines{"host_type", "probe"}));
  }

  // Joins the names with a space after each, the last one too, so the expected texts end in a
  // space.
  std::string counter_names() {
    std::string names;
    const qorjson::element counters = collect_counters(init);
    for (const auto& member : *counters.c_object()) names += member.first + " ";
    return names;
  }

  vopa::atomic m_host_count{0};
  riro::auto_lib m_library{QOR_PROBE_REGISTERS_THEN_FAILS, false};
  load_plugin_v4_fn m_entry = nullptr;
};

TEST_F(ModuleRegistrations, ForgettingAModuleDropsWhatItRegisteredOnly) {
  EXPECT_EQ(counter_names(), "host_count probe_session_count probe_socket_count ");
  forget_module_registrations(init, reinterpret_cast<const void*>(m_entry));
  EXPECT_EQ(type_names(), (lines{"host_type"}));
  EXPECT_FALSE(qor_tesna::plugin_v4::plugin_type_registered(init, "probe"));
  EXPECT_EQ(counter_names(), "host_count ");
  // The name is free again.
  EXPECT_EQ(init->register_plugin("probe", &host_create, nullptr), 0);
}

TEST_F(ModuleRegistrations, AnAddressInNoLoadedModuleForgetsNothing) {
  // A stack address lies in no module's image, and null is taken the same way.
  int on_the_stack = 0;
  forget_module_registrations(init, &on_the_stack);
  forget_module_registrations(init, nullptr);
  EXPECT_EQ(type_names(), (lines{"host_type", "probe"}));
  EXPECT_EQ(counter_names(), "host_count probe_session_count probe_socket_count ");
}

}  // namespace
