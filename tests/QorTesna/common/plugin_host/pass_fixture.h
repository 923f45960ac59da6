#pragma once

// The loading pass of sessions on a plug-in executor the test drives by
// hand, with a downloader that records what it was asked to fetch, the
// plug-in folders in a temporary folder, and the host's init object.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_hooks/host_hooks.h"
#include "host_runtime.h"
#include "plugin_host/host_counters.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugin_load_pass.h"
#include "plugin_host/state_ifc_impl.h"
#include "qor_tesna_plugin/plugin_test_folders.h"
#include "runtime/manual_executor.h"

namespace pass_test {

using qor_tesna::plugin_def;
using qor_tesna::plugin_v4::def_ref;
using qor_tesna::plugin_v4::program_ref;
using qor_tesna::plugin_v4::session_program_ifc_imp;

// The session's downloader: records each start; while failing, every start
// throws.
class fake_downloader final : public qor_tesna::plugin_downloader {
 public:
  void start_download(plugin_def& def) override {
    started.push_back(def.full_name());
    if (failing) throw std::runtime_error("no download service");
  }
  std::vector<std::string> started;
  bool failing = false;
};

// A program interface whose plugin_init calls are counted and whose first
// preparation step can fail as a full disk would.
class observed_program final : public session_program_ifc_imp {
 public:
  using session_program_ifc_imp::session_program_ifc_imp;
  void plugin_init() override { inits.fetch_add(1); }
  bool prepare_step(plugin_def& def, plugin_def_prep& record) override {
    if (!prepare_failure.empty()) throw std::runtime_error(prepare_failure);
    return session_program_ifc_imp::prepare_step(def, record);
  }
  std::atomic<int> inits{0};
  std::string prepare_failure;
};

inline plugin_def::values_map entry(const std::string& name, const std::string& version,
                                    plugin_def::values_map more = {}) {
  more["name"] = name;
  more["version"] = version;
  more["platform"] = "linux";
  return more;
}

inline const plugin_def::values_map auto_start = {{"auto_start", "true"}};

class PassFixture : public testing::Test {
 protected:
  PassFixture() {
    // The init object the start-up would make, over the whole state tree.
    if (!plugin_abi::g_init_ifc)
      plugin_abi::g_init_ifc = qor_tesna::plugin_v4::make_plugin_init(
          &host_runtime(), qor_tesna::plugin_v4::make_state_ifc(""));
  }
  ~PassFixture() override {
    // No back-off timer may outlive the executors.
    for (observed_program* p : m_made) p->retries.forget_all();
  }

  // A session's program interface on the test's executors.
  vopa::refc_obj<observed_program> make_program() {
    static std::atomic<int> next{0};
    vopa::refc_obj<observed_program> p(
        new observed_program(nullptr, "pass_test.s" + std::to_string(next.fetch_add(1))));
    p->plugins_executor_override = plugins.as_executor();
    p->init_executor_override = status_pool.as_executor();
    p->downloader = &downloader;
    m_made.push_back(p.get());
    m_programs.push_back(p);
    return p;
  }

  // Appends a list entry to p's definitions table.
  static def_ref add(const vopa::refc_obj<observed_program>& p, const plugin_def::values_map& values) {
    def_ref def(new plugin_def(values));
    vopa::rec_lock hold(p->mutex);
    p->definitions[static_cast<std::int32_t>(p->definitions.size())] = def;
    return def;
  }

  // Runs what the pass posted until nothing is left; the number of passes.
  int run() {
    const int before = qor_tesna::plugin_v4::g_plugin_prepare_count.load();
    plugins.execute_tasks();
    status_pool.execute_tasks();
    return qor_tesna::plugin_v4::g_plugin_prepare_count.load() - before;
  }
  int pass(const program_ref& p) {
    qor_tesna::plugin_v4::post_plugin_lib_load(p);
    return run();
  }

  // The session state's "plugins.<name>.<key>", "" when unset.
  static std::string shown(const program_ref& p, const std::string& name, const char* key) {
    std::string value;
    p->session_state.state_get("plugins." + name + "." + key, value);
    return value;
  }

  plugin_test::test_folders folders;
  fake_downloader downloader;
  vopa_test::manual_executor plugins;
  vopa_test::manual_executor status_pool;

 private:
  std::vector<observed_program*> m_made;
  std::vector<program_ref> m_programs;
};

}  // namespace pass_test
