// The signed package "desktop" from the build's plug-in folder, the one the
// program ships and the relay stand-in serves, through the host's real
// loading pass: shipped or downloaded, it is unpacked, its library loaded
// and its type registered; the launcher unpacked beside the library finds
// it there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "files/paths.h"
#include "pass_fixture.h"
#include "qor_tesna_plugin/plugin_extracted.h"
#include "qor_tesna_plugin/plugin_package.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using namespace pass_test;

const std::string& desktop_package() {
  static const std::string package = qor_test::read_file(QOR_DESKTOP_SHIPPED_PACKAGE);
  return package;
}

enum class source { shipped, downloaded };

class DesktopThroughThePass : public PassFixture, public testing::WithParamInterface<source> {};

TEST_P(DesktopThroughThePass, IsUnpackedLoadedAndRegistered) {
  const qor_tesna::plugin_package header = qor_tesna::parse_plugin_package(desktop_package());
  // The server's list entry is the package's header, as the stand-in gives it.
  EXPECT_EQ(header.values.at("name"), "desktop");
  EXPECT_EQ(header.values.at("version"), "4.1.1");
  EXPECT_EQ(header.values.at("auto_start"), "true");
  EXPECT_EQ(header.values.at("channels"), "desktop");
  if (GetParam() == source::shipped)
    qor_test::write_file(folders.resource() + "/desktop_4_1_1_linux.plugin", desktop_package());

  auto program = make_program();
  const def_ref def = add(program, header.values);
  log_capture log;
  pass(program);
  if (GetParam() == source::downloaded) {
    ASSERT_EQ(def->status, plugin_def::avail_transferring);
    EXPECT_EQ(downloader.started, std::vector<std::string>{"desktop_4_1_1"});
    def->download_buffer.append(desktop_package());
    def->download_result = 1;
    def->status = plugin_def::avail_transferred;
    pass(program);
  }
  ASSERT_EQ(def->status, plugin_def::avail_loaded) << shown(program, "desktop", "error");
  EXPECT_EQ(shown(program, "desktop", "status"), "loaded");
  EXPECT_TRUE(qor_tesna::plugin_v4::plugin_type_registered(plugin_abi::g_init_ifc, "desktop"));
  EXPECT_EQ(program->inits.load(), 1);
  EXPECT_EQ(log.matching("plugin_lib_load: failed").size(), 0u);

  // Library and launcher side by side in the session's unpacked folder.
  const std::string library = qor_tesna::plugin_extracted::library_file("desktop_4_1_1");
  EXPECT_EQ(library.rfind(folders.instance() + "/", 0), 0u) << library;
  EXPECT_EQ(vopa::basename(library), "libdesktop.so");
  const std::string launcher = vopa::dirname(library) + "/jorm_stream";
  struct stat st {};
  ASSERT_EQ(::stat(launcher.c_str(), &st), 0) << launcher;
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  // Started without a plug-in to serve, it loads the library beside it and
  // runs its JormStream, which refuses: no remote target (618).
  const qor_test::program_result ran = qor_test::run_program({launcher}, std::chrono::seconds(20));
  ASSERT_TRUE(ran.finished);
  EXPECT_EQ(ran.exit_code, 618 & 0xff) << ran.errors;
  EXPECT_EQ(ran.errors.find("jorm_stream:"), std::string::npos) << ran.errors;
}

INSTANTIATE_TEST_SUITE_P(Sources, DesktopThroughThePass, testing::Values(source::shipped, source::downloaded),
                         [](const testing::TestParamInfo<source>& info) {
                           return info.param == source::shipped ? "shipped" : "downloaded";
                         });

}  // namespace
