#include "plugin_host/plugin_library_load.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "host_runtime.h"
#include "json/element.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/state_ifc_impl.h"
#include "recording_host.h"
#include "tls/log_capture.h"

namespace {

using qor_tesna::plugin_v4::library_outcome;
using qor_tesna::plugin_v4::load_plugin_library;

// Whether line matches pattern, in which each "*" stands for any text.
bool matches(const std::string& line, const std::string& pattern) {
  std::string expression;
  for (char c : pattern) {
    if (c == '*') expression += ".*";
    else if (std::string_view(".^$|()[]{}+?\\").find(c) != std::string_view::npos) expression += std::string("\\") + c;
    else expression += c;
  }
  return std::regex_match(line, std::regex(expression));
}

const char* text_of(library_outcome o) {
  switch (o) {
    case library_outcome::loaded: return "loaded";
    case library_outcome::already_loaded: return "already loaded";
    case library_outcome::open_failed: return "open failed";
    case library_outcome::init_failed: return "init failed";
  }
  return "?";
}

// A real init object over a state node of its own, as the start-up makes
// it, over a node of the document of its own (one for each case or row).
// Init objects are never destroyed; the list keeps them reachable for the
// leak checker.
plugin_abi::init_ifc* new_init(const std::string& root) {
  static auto* made = new std::vector<plugin_abi::init_ifc*>;
  made->push_back(qor_tesna::plugin_v4::make_plugin_init(&host_runtime(),
                                                         qor_tesna::plugin_v4::make_state_ifc(root)));
  return made->back();
}

bool has_counter(plugin_abi::init_ifc* init, const std::string& name) {
  return qor_tesna::plugin_v4::collect_counters(init).c_get(name) != nullptr;
}

// The JSON text at key of the init object's root node, or "missing".
std::string state_text(plugin_abi::init_ifc* init, const std::string& key) {
  qorjson::element value;
  const std::int32_t found =
      init->get_state()->state_get(xapi_in<std::string>(&key), xapi_out<qorjson::element>(&value));
  return found == 0 ? value.to_javascript() : "missing";
}

// The lines of the loader and of the library open.
std::vector<std::string> loading_lines(const log_capture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.matching(": ")) {
    for (const char* area : {"plugin_lib: ", "plugin_lib_load: ", "dlopen: "})
      if (line.rfind(area, 0) == 0) out.push_back(line);
  }
  return out;
}

class LibraryLoad : public testing::Test {
 protected:
  library_outcome load(const std::string& full_name, const std::string& name, const char* path) {
    return load_plugin_library(m_init, full_name, name, path);
  }

  // Drops the lines so far, also those still on their way.
  void forget_lines() {
    vopa::errlog::wait_for_flush();
    m_log.clear();
  }

  log_capture m_log;
  plugin_abi::init_ifc* m_init = new_init("load_test");
};

// Every variant of the probe through the loader, against the real init
// object: what it answers, what it logs, and what stays registered.
TEST(LibraryLoadVariants, EachProbeVariantEndsInItsOutcome) {
  struct row {
    const char* name;
    const char* path;
    library_outcome outcome;
    // The lines after "loading <path>", in order; a trailing "*" matches any
    // rest of the line.
    std::vector<std::string> lines;
  };
  const std::string calling = "plugin_lib_load: calling init ";
  const std::string open_error = "dlopen: error loading ";
  const std::vector<row> rows = {
      {"good", QOR_PROBE_GOOD, library_outcome::loaded,
       {calling + QOR_PROBE_GOOD, "plugin_lib_load: done"}},
      {"init_fails", QOR_PROBE_INIT_FAILS, library_outcome::init_failed,
       {calling + QOR_PROBE_INIT_FAILS, "plugin_lib_load: failed to init lib"}},
      {"registers_then_fails", QOR_PROBE_REGISTERS_THEN_FAILS, library_outcome::init_failed,
       {calling + QOR_PROBE_REGISTERS_THEN_FAILS, "plugin_lib_load: failed to init lib"}},
      {"no_entry", QOR_PROBE_NO_ENTRY, library_outcome::open_failed,
       {"plugin_lib_load: failed to load lib: :Error in 'get_proc' load_plugin_v4: *"}},
      {"not_elf", QOR_PROBE_NOT_ELF, library_outcome::open_failed,
       {open_error + QOR_PROBE_NOT_ELF + ": *", "plugin_lib_load: failed to load lib: :Error in 'auto_lib'"}},
      {"unresolved", QOR_PROBE_UNRESOLVED, library_outcome::open_failed,
       {open_error + QOR_PROBE_UNRESOLVED + ": *undefined symbol*",
        "plugin_lib_load: failed to load lib: :Error in 'auto_lib'"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plugin_abi::init_ifc* init = new_init(std::string("load_") + r.name);
    log_capture log;
    EXPECT_STREQ(text_of(load_plugin_library(init, std::string(r.name) + "-1", r.name, r.path)),
                 text_of(r.outcome));

    std::vector<std::string> lines = loading_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string("plugin_lib: loading ") + r.path);
    lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), r.lines.size()) << (lines.empty() ? "" : lines.back());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(matches(lines[i], r.lines[i]))
          << lines[i] << " against " << r.lines[i];

    // Whatever it came to, a library that was opened stays mapped.
    const bool opened = r.outcome != library_outcome::open_failed || r.path == std::string(QOR_PROBE_NO_ENTRY);
    EXPECT_EQ(::dlopen(r.path, RTLD_NOW | RTLD_NOLOAD) != nullptr, opened);

    // Types and counters of a failed entry are gone, and reading the
    // counters afterwards touches none of its memory.
    const bool kept = r.outcome == library_outcome::loaded;
    EXPECT_EQ(qor_tesna::plugin_v4::plugin_type_registered(init, "probe"), kept);
    EXPECT_EQ(has_counter(init, "probe_session_count"), kept);
    EXPECT_EQ(has_counter(init, "probe_socket_count"), kept);
    // A dropped type's "loaded" mark, which new sessions would copy, is
    // taken back.
    const char* status = kept ? R"("loaded")"
                         : r.path == std::string(QOR_PROBE_REGISTERS_THEN_FAILS) ? R"("invalid")"
                                                                                 : "missing";
    EXPECT_EQ(state_text(init, "config.plugins.probe.status"), status);
    if (kept) {
      // The type's info reached the root node.
      EXPECT_EQ(state_text(init, "versions.probe"), R"({"name":"probe","version":"1.2"})");
      EXPECT_EQ(state_text(init, "features.probe"), R"(["a","b"])");
    }
  }
}

// A full name whose entry failed is never called again, also from a later
// session; another version of the same plug-in name may still load, and
// once one is loaded no further version of the name is opened.
TEST_F(LibraryLoad, TheRegistryRemembersFailuresAndLoadsOneVersionOfAName) {
  ASSERT_EQ(load("probe-1.0", "probe", QOR_PROBE_REGISTERS_THEN_FAILS), library_outcome::init_failed);
  forget_lines();
  EXPECT_EQ(load("probe-1.0", "probe", QOR_PROBE_REGISTERS_THEN_FAILS), library_outcome::init_failed);
  EXPECT_EQ(loading_lines(m_log), std::vector<std::string>{});
  EXPECT_FALSE(qor_tesna::plugin_v4::plugin_type_registered(m_init, "probe"));

  EXPECT_EQ(load("probe-1.1", "probe", QOR_PROBE_GOOD), library_outcome::loaded);
  EXPECT_TRUE(qor_tesna::plugin_v4::plugin_type_registered(m_init, "probe"));
  forget_lines();
  EXPECT_EQ(load("probe-1.1", "probe", QOR_PROBE_GOOD), library_outcome::already_loaded);
  EXPECT_EQ(load("probe-1.2", "probe", QOR_PROBE_INIT_FAILS), library_outcome::already_loaded);
  EXPECT_EQ(loading_lines(m_log), std::vector<std::string>{});
}

// A library that could not be opened is not remembered: the next pass tries
// the file again.
TEST_F(LibraryLoad, AnOpenFailureIsTriedAgain) {
  EXPECT_EQ(load("nothing-1", "nothing", QOR_PROBE_NOT_ELF), library_outcome::open_failed);
  forget_lines();
  EXPECT_EQ(load("nothing-1", "nothing", QOR_PROBE_NOT_ELF), library_outcome::open_failed);
  EXPECT_EQ(m_log.matching("plugin_lib: loading ").size(), 1u);
}

// The throwing variant's callback, registered as a global callback and
// invoked through the init object, lets an int out of its module: the init
// object logs it and the process goes on.
TEST_F(LibraryLoad, AnIntThrownByAPlugInCallbackIsLoggedAndStopped) {
  ASSERT_EQ(load("probe_throws-1", "probe_throws", QOR_PROBE_THROWS_INT), library_outcome::loaded);
  const auto types = qor_tesna::plugin_v4::registered_types(m_init);
  ASSERT_EQ(types.size(), 1u);
  qor_test::journal journal;
  auto* program = new qor_test::recording_program(journal, new qor_test::recording_state(journal, "s"));
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> hold_program(program);
  vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> plugin(types[0].create(program));
  plugin_abi::callback_ifc* callback = program->callback("probe.exercise");
  ASSERT_NE(callback, nullptr);

  const std::string name = "probe.exercise";
  ASSERT_EQ(m_init->callback_manage(xapi_in<std::string>(&name), callback, true), 0);
  vopa::netbuf data;
  data.append(std::string("go"));
  forget_lines();
  EXPECT_EQ(m_init->callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&data)), 1);
  const auto lines = m_log.matching("bug in common: NA line: ");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(m_init->callback_manage(xapi_in<std::string>(&name), callback, false), 0);
  plugin->shutdown();
}

}  // namespace
