// The probe's signed package (made and signed with the development key by
// the build, which a development build trusts) through the real loading
// pass: shipped, cached or downloaded, it reaches "loaded"; a refused
// download or a library that does not load ends "invalid".
//
// The library registry lives as long as the process; every case loads the
// probe in a process of its own (each case is its own CTest test).
#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "qor_tesna_plugin/plugin_extracted.h"
#include "qor_tesna_plugin/plugin_package.h"
#include "qor_tesna_plugin/plugin_signature.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using namespace pass_test;

const std::string& probe_package() {
  static const std::string package = qor_test::read_file(QOR_PROBE_PACKAGE);
  return package;
}

std::string announced_signature() {
  return qor_tesna::parse_plugin_package(probe_package()).values.at("signature");
}

// The probe's list entry as the server gives it.
plugin_def::values_map probe_entry(const std::string& version, const std::string& signature, bool auto_started) {
  plugin_def::values_map values = entry("probe", version, {{"signature", signature}});
  if (auto_started) values["auto_start"] = "true";
  return values;
}

// What a finished download hands back to the pass.
void complete_download(plugin_def& def, const std::string& bytes) {
  def.download_buffer.append(bytes);
  def.download_result = 1;
  def.status = plugin_def::avail_transferred;
}

enum class source { shipped, cached, downloaded };

struct probe_row {
  const char* name;
  source from;
  // Asked for by the peer rather than starting by itself.
  bool asked;
  // The list announces another package than the one downloaded.
  bool refused;
};

void PrintTo(const probe_row& row, std::ostream* out) { *out << row.name; }

class ProbeThroughThePass : public PassFixture, public testing::WithParamInterface<probe_row> {};

TEST_P(ProbeThroughThePass, EndsAsItsSourceAllows) {
  ASSERT_EQ(qor_tesna::plugin_build_kind(), vopa::build_kind::development);
  const probe_row& r = GetParam();
  std::string signature = announced_signature();
  if (r.refused) signature[0] = signature[0] == 'A' ? 'B' : 'A';
  if (r.from == source::shipped) qor_test::write_file(folders.resource() + "/probe_1_0_linux.plugin", probe_package());
  if (r.from == source::cached) qor_test::write_file(folders.cache() + "/probe_1_0_linux.plugin", probe_package());

  auto program = make_program();
  if (r.asked) program->app_run["probe"] = true;
  const def_ref def = add(program, probe_entry("1.0", signature, !r.asked));
  log_capture log;
  EXPECT_LE(pass(program), 6);
  if (r.from == source::downloaded) {
    ASSERT_EQ(def->status, plugin_def::avail_transferring);
    EXPECT_EQ(shown(program, "probe", "status"), "downloading");
    EXPECT_EQ(downloader.started, std::vector<std::string>{"probe_1_0"});
    complete_download(*def, probe_package());
    EXPECT_LE(pass(program), 6);
  } else {
    EXPECT_TRUE(downloader.started.empty());
  }

  if (r.refused) {
    EXPECT_EQ(def->status, plugin_def::avail_invalid);
    EXPECT_EQ(shown(program, "probe", "status"), "invalid");
    EXPECT_EQ(shown(program, "probe", "error"), "Plugin \"probe_1_0\" not used due to mismatch in signature.\r\n");
    EXPECT_EQ(log.matching("prepare_libs: unable to extract plugin probe_1_0").size(), 1u);
    EXPECT_EQ(qor_tesna::plugin_extracted::library_file("probe_1_0"), "");
    EXPECT_EQ(program->inits.load(), 0);
    return;
  }
  EXPECT_EQ(def->status, plugin_def::avail_loaded);
  EXPECT_EQ(shown(program, "probe", "status"), "loaded");
  EXPECT_EQ(shown(program, "probe", "error"), "");
  const std::string library = qor_tesna::plugin_extracted::library_file("probe_1_0");
  EXPECT_EQ(library.rfind(folders.instance() + "/", 0), 0u) << library;
  EXPECT_EQ(log.matching("prepare_libs: prepared lib probe_1_0").size(), 1u);
  EXPECT_EQ(log.matching("plugin_lib_load: trying to load probe(1.0-)  lib:" + library).size(), 1u);
  EXPECT_EQ(log.matching("plugin_lib_load: calling init " + library).size(), 1u);
  EXPECT_TRUE(qor_tesna::plugin_v4::plugin_type_registered(plugin_abi::g_init_ifc, "probe"));
  // The session plug-in of the new type is made on the status executor.
  EXPECT_EQ(program->inits.load(), 1);
  EXPECT_EQ(pass(program), 1) << "at rest";
}

INSTANTIATE_TEST_SUITE_P(Sources, ProbeThroughThePass,
                         testing::Values(probe_row{"shipped", source::shipped, false, false},
                                         probe_row{"cached_and_asked_for", source::cached, true, false},
                                         probe_row{"downloaded", source::downloaded, false, false},
                                         probe_row{"download_refused", source::downloaded, false, true}),
                         [](const testing::TestParamInfo<probe_row>& info) { return info.param.name; });

class ProbeLoadedOnce : public PassFixture {
 protected:
  void SetUp() override {
    qor_test::write_file(folders.resource() + "/probe_1_0_linux.plugin", probe_package());
  }
  log_capture log;
};

// Once one version of a name is loaded, another that is unpacked and asked
// for counts as loaded: its library is never opened (it has none here, so
// opening it would end "invalid").
TEST_F(ProbeLoadedOnce, ASecondVersionOfTheNameIsNotOpened) {
  auto program = make_program();
  const def_ref first = add(program, probe_entry("1.0", announced_signature(), true));
  const def_ref second = add(program, probe_entry("2.0", "", false));
  pass(program);
  ASSERT_EQ(first->status, plugin_def::avail_loaded);
  EXPECT_EQ(second->status, plugin_def::avail_none) << "not asked for";

  second->status = plugin_def::avail_extracted;  // as an installed copy
  program->app_run["probe"] = true;
  pass(program);
  EXPECT_EQ(second->status, plugin_def::avail_loaded);
  EXPECT_EQ(log.matching("plugin_lib: loading ").size(), 1u);
  EXPECT_EQ(log.matching("plugin_lib_load: trying to load ").size(), 1u);
  EXPECT_EQ(program->inits.load(), 1);
}

// Two sessions that want the probe on the one plug-in executor: its
// load_plugin_v4 is called once, and both end loaded.
TEST_F(ProbeLoadedOnce, TwoSessionsLoadTheLibraryOnce) {
  auto one = make_program();
  auto two = make_program();
  const def_ref a = add(one, probe_entry("1.0", announced_signature(), true));
  const def_ref b = add(two, probe_entry("1.0", announced_signature(), true));
  qor_tesna::plugin_v4::post_plugin_lib_load(one);
  qor_tesna::plugin_v4::post_plugin_lib_load(two);
  run();
  EXPECT_EQ(a->status, plugin_def::avail_loaded);
  EXPECT_EQ(b->status, plugin_def::avail_loaded);
  EXPECT_EQ(log.matching("plugin_lib_load: calling init ").size(), 1u);
  EXPECT_EQ(one->inits.load() + two->inits.load(), 1);
}

// An unpacked plug-in whose library does not open or whose load_plugin_v4
// fails ends "invalid", and no session plug-in is made for it.
TEST_F(PassFixture, AnUnusableLibraryEndsInvalid) {
  const struct {
    const char* name;
    const char* library;
  } rows[] = {{"initfails", QOR_PROBE_INIT_FAILS}, {"notelf", QOR_PROBE_NOT_ELF}, {"nolibrary", ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (*r.library) qor_tesna::plugin_extracted::add_extracted(std::string(r.name) + "_1", r.library, {}, {});
    auto program = make_program();
    const def_ref def = add(program, entry(r.name, "1", auto_start));
    def->status = plugin_def::avail_extracted;
    EXPECT_LE(pass(program), 3);
    EXPECT_EQ(def->status, plugin_def::avail_invalid);
    EXPECT_EQ(shown(program, r.name, "status"), "invalid");
    EXPECT_EQ(program->inits.load(), 0);
  }
}

}  // namespace
