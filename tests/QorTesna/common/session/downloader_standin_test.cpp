// The session's downloader against the relay stand-in as a process: its
// catalogue (call 29) names the package and its ticket, its "PLUGINS"
// service streams it, and its knobs break it off.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peer_command_support.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "standin_session_support.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qor_session_test::standin_relay;
using qor_tesna::plugin_def;

const char* const file_name = "probe_1_0_linux.plugin";

// A package as the stand-in lists it: its header up to the NUL, then bytes
// the downloader only carries.
std::string package_bytes(std::size_t payload) {
  std::string bytes = "name=probe\nversion=1.0\nplatform=linux\n";
  bytes.push_back('\0');
  for (std::size_t i = 0; i < payload; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 251));
  return bytes;
}

class DownloadThroughStandin : public testing::Test {
 protected:
  void SetUp() override {
    qor_test::write_file(folder.file(file_name), package);
    relay = std::make_unique<standin_relay>(std::vector<std::string>{"--plugins", folder.path()});
    auto owned = std::make_unique<qor_peer_test::recording_plugins>();
    plugins = owned.get();
    controller = qor_session_test::make_step_controller(relay->connect_params(), {}, std::move(owned));
    controller->connect_relay(false);
  }
  void TearDown() override { controller->end_session(); }

  // The package's entry in the server's plug-in list.
  vopa::refc_obj<plugin_def> listed() {
    std::vector<std::map<std::string, std::string>> list;
    controller->query_plugins(list);
    for (const auto& entry : list)
      if (entry.count("name") && entry.at("name") == "probe")
        return vopa::refc_obj<plugin_def>(new plugin_def(entry));
    ADD_FAILURE() << "no probe in the catalogue";
    return vopa::refc_obj<plugin_def>(new plugin_def(plugin_def::values_map{}));
  }
  bool handed_back(const std::string& line) {
    return qor_test::wait_until([&] {
      for (const std::string& call : plugins->calls())
        if (call == line) return true;
      return false;
    }, 20s);
  }
  bool relay_saw_download(const std::string& ticket, const std::string& offset) {
    return relay->process
        .wait_for([&](const relay_test::standin_process::event& e) {
          return e.name == "download" && e.field("ticket") == ticket && e.field("offset") == offset;
        })
        .has_value();
  }

  const std::string package = package_bytes(40000);
  qor_test::temp_folder folder;
  std::unique_ptr<standin_relay> relay;
  qor_peer_test::recording_plugins* plugins = nullptr;
  vopa::object<qor_session_test::step_controller> controller;
};

TEST_F(DownloadThroughStandin, WholePackage) {
  const auto def = listed();
  EXPECT_EQ(def->values.at("size"), std::to_string(package.size()));
  controller->start_download(*def);
  ASSERT_TRUE(handed_back("prepare_download probe_1_0 1"));
  EXPECT_EQ(def->download_buffer.to_string(), package);
  EXPECT_TRUE(relay_saw_download(def->values.at("download_ticket"), "0"));
}

// The service breaks off after 4096 bytes; on the next relay connection the
// download asks the stand-in for the rest only, and the package comes out
// whole.
TEST_F(DownloadThroughStandin, BreakAfter4096ResumesThere) {
  const auto def = listed();
  const std::string ticket = def->values.at("download_ticket");
  ASSERT_TRUE(relay->process.command_read(std::string("plugins ") + file_name + " break 4096"));
  controller->start_download(*def);
  ASSERT_TRUE(handed_back("prepare_download probe_1_0 -2"));
  EXPECT_EQ(def->error_text, "Connection broken");

  ASSERT_TRUE(relay->process.command_read(std::string("plugins ") + file_name + " plain"));
  controller->connect_relay(false);
  def->download_result = 0;
  controller->start_download(*def);
  ASSERT_TRUE(handed_back("prepare_download probe_1_0 1 resumed"));
  EXPECT_TRUE(relay_saw_download(ticket, "4096"));
  EXPECT_EQ(def->download_buffer.to_string(), package);
}

// An announced size beyond the cap is refused before the relay hears of a
// download.
TEST_F(DownloadThroughStandin, OversizeSizeIsRefused) {
  ASSERT_TRUE(relay->process.command_read(std::string("catalogue set ") + file_name + " size 67108865"));
  const auto def = listed();
  EXPECT_THROW(controller->start_download(*def), vopa::exception);
  ASSERT_TRUE(relay->process.command_read(std::string("plugins ") + file_name + " plain"));
  for (const auto& e : relay->process.events()) EXPECT_NE(e.name, "download");
}

}  // namespace
