// The shell's clients in whole update runs against the relay stand-in in
// this process: the program the relay signs with the grid's release key ends
// up in the owner's hands, the part cache beside the instance folder is
// filled and reused, and a run with nothing newer ends quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/tr_callback.h"
#include "fileparts/fileparts_support.h"
#include "handle/handle_test_support.h"
#include "relay/upgrade_client.h"
#include "settings/config_store.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "tls/log_capture.h"
#include "tools/relay/upgrade_services.h"
#include "upgrade/external_client.h"
#include "upgrade/upgrade_client.h"

namespace {

using string_map = std::map<std::string, std::string>;

std::string patterned(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 29 + i / 241 + seed);
  return bytes;
}

class ShellUpdateRun : public handle_test::standin_test {
 protected:
  void SetUp() override {
    handle_test::standin_test::SetUp();
    // The shell makes the cache folder before it starts a run.
    std::filesystem::create_directories(instance_folder());
    std::filesystem::create_directories(cache_folder());
    // The program trusts the grid's release key only.
    riro::set_config_string_ex(riro::CurrentUser, "Grid\\standin\\key_ss", fileparts_test::grid_keys::get().grid,
                               riro::Persistent);
    qor_test::write_file(plugins.file("a.so"), "plug-in a");
  }
  void TearDown() override {
    relay.reset();
    handle_test::standin_test::TearDown();
  }

  // A relay that offers the program, signed with the named key, or nothing.
  void serve(const std::optional<std::string>& program, const std::string& key = "grid") {
    relay.reset();
    std::filesystem::remove(programs.file("program"));
    if (program) qor_test::write_file(programs.file("program"), *program);
    standin::upgrade_faults settings;
    settings.signing_key_pem =
        qor_test::read_file(fileparts_test::grid_keys::get().openssl_signer.path(key + ".pem"));
    relay = start_relay([&](standin::mux_settings& mux) {
      standin::add_upgrade_services(mux.services, plugins.path(), programs.path(), settings);
    });
  }

  string_map options() const {
    return {{"connect", "127.0.0.1"},
            {"httpt_port", std::to_string(relay->port())},
            {"force", "direct"},
            {"ignore_transports", ""}};
  }
  std::string instance_folder() const { return home.file("instance"); }
  std::string cache_folder() const { return home.file("cache"); }

  // Runs one update check with the client; returns the reason it stopped
  // once the run has let go of the client, so its results are final.
  template <class client>
  std::string run(const vopa::refc_obj<client>& c) {
    log_capture logs;
    vopa::start_upgrade_client(vopa::refc_obj<vopa::i_upgrade_client>(c));
    EXPECT_TRUE(qor_test::wait_until([&] { return c->refc_count() == 1; }, std::chrono::seconds(30)))
        << "the run still holds the client";
    const std::vector<std::string> broken = logs.matching("upgrade: broken ");
    EXPECT_EQ(broken.size(), 1u);
    std::string reason = broken.empty() ? "" : broken[0].substr(broken[0].find("broken ") + 7);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    stages = logs.matching("upgrade: starting stage ").size();
    refused = logs.matching("upgrade: a sink failed: :Error in 'plugin_").size();
    return reason;
  }

  // Sizes of the programs the relay sent, in order.
  std::vector<long long> served_sizes() {
    std::vector<long long> sizes;
    for (const standin::relay_event& e : events.events())
      if (e.name == "start-boot" && e.field("result") == "program") sizes.push_back(std::stoll(e.field("size")));
    return sizes;
  }

  vopa::default_translator translator;
  qor_test::temp_folder home;
  qor_test::temp_folder plugins;
  qor_test::temp_folder programs;
  std::unique_ptr<standin::relay_standin> relay;
  // Of the last run: the translations and plug-in stages it started, and
  // the client calls that threw.
  std::size_t stages = 0;
  std::size_t refused = 0;
};

TEST_F(ShellUpdateRun, TheUpdateCheckHandsOverOnlyAProgramSignedByTheReleaseKey) {
  const std::string program = patterned(300000, 1);
  const struct {
    const char* name;
    std::optional<std::string> served;
    std::string key;
    bool handed;
    std::size_t plugins;  // kept after the run: a new program ends it first
  } cases[] = {
      {"nothing newer", std::nullopt, "grid", false, 1},
      {"signed by another key", program, "stranger", false, 1},
      {"signed by the release key", program, "grid", true, 0},
      {"again, from the part cache", program, "grid", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.served, c.key);
    vopa::refc_obj<tesna::upgrade_client> client(new tesna::upgrade_client(options(), instance_folder(), translator));
    EXPECT_EQ(run(client), "nothing else to do");
    const std::optional<vopa::netbuf> got = client->take_program();
    ASSERT_EQ(got.has_value(), c.handed);
    if (c.handed) {
      EXPECT_TRUE(got->to_string() == program);
    }
    EXPECT_FALSE(client->take_translations().has_value());
    EXPECT_EQ(client->take_plugins().size(), c.plugins);
  }
  EXPECT_FALSE(fileparts_test::entries_of(cache_folder()).empty()) << "the cache beside the instance folder";
  const std::vector<long long> sizes = served_sizes();
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_GT(sizes[1], 300000);
  EXPECT_LT(sizes[2], 4000) << "the second download names the cached chunks only";
}

TEST_F(ShellUpdateRun, TheSiblingProgramIsFetchedWithoutTranslationsOrPlugins) {
  const std::string program = patterned(120000, 2);
  const struct {
    const char* name;
    std::optional<std::string> served;
    bool handed;
    std::size_t stages;
    std::size_t refused;  // plug-ins the relay lists anyway: asked and handed on, both refused
  } cases[] = {
      {"offered", program, true, 0, 0},
      {"not offered", std::nullopt, false, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.served);
    const int lists_before = count_events("plugins-list");
    vopa::refc_obj<tesna::external_client> client(
        new tesna::external_client(options(), instance_folder(), translator));
    EXPECT_EQ(run(client), "nothing else to do");
    const std::optional<vopa::netbuf> got = client->take_program();
    ASSERT_EQ(got.has_value(), c.handed);
    if (c.handed) {
      EXPECT_TRUE(got->to_string() == program);
    }
    EXPECT_EQ(stages, c.stages);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(count_events("plugins-list") - lists_before, c.stages ? 1 : 0);
  }
}

}  // namespace
