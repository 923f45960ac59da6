// Plug-ins in whole sessions of console controllers through the relay
// stand-in, each a process of its own. The stand-in serves the probe's
// signed package from its plug-in folder; the consoles start with empty
// resource and cache folders, so the package really comes down the
// "PLUGINS" service. The development build trusts the development key the
// package is signed with. Both ends load the probe, shake hands over the
// session channel and echo over the probe's sub-channel; a package that the
// list or the transfer spoils ends "invalid" with its reason and is not
// fetched again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console_session_fixture.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace {

using console_test::console_line;
using console_test::console_process;
using console_test::generous;
using console_test::log_lines_with;
using relay_event = console_test::console_session::relay_event;

const char* const package_file = "probe_1_0_linux.plugin";

// The stand-in's plug-in folder, holding a copy of the probe's package.
class probe_folder {
 public:
  probe_folder() { qor_test::write_file(m_folder.file(package_file), package()); }
  const std::string& path() const { return m_folder.path(); }
  static const std::string& package() {
    static const std::string bytes = qor_test::read_file(QOR_PROBE_PACKAGE);
    return bytes;
  }

 private:
  qor_test::temp_folder m_folder;
};

// Made before the stand-in, which reads it until it ends.
struct with_probe_folder {
  probe_folder plugins_folder;
};

class console_plugins : protected with_probe_folder, public console_test::console_session {
 protected:
  console_plugins() : console_session({"--plugins", plugins_folder.path()}) {}

  // Asks the console for its plug-in states until the one at `path`
  // ("probe.status") is `value`; the last answer goes to `last`.
  bool plugin_state_is(console_process& side, const std::string& path, const std::string& value,
                       std::optional<console_line>& last) {
    return qor_test::wait_until(
        [&] {
          last = ask(side, "plugins", "plugins");
          return !last || last->field("plugins." + path) == value;
        },
        generous) && last;
  }
  // Whether the console's log holds lines with these texts in this order.
  static bool in_log_order(const console_process& side, const std::vector<std::string>& texts) {
    return qor_test::wait_until(
        [&] {
          const std::string all = qor_test::read_file(side.trace_path());
          std::size_t at = 0;
          for (const std::string& text : texts) {
            at = all.find(text, at);
            if (at == std::string::npos) return false;
          }
          return true;
        },
        generous);
  }
  // Whether the console's log comes to hold `text` at least n times.
  static bool logs(const console_process& side, const std::string& text, std::size_t n = 1) {
    return qor_test::wait_until([&] { return log_lines_with(side.trace_path(), text).size() >= n; },
                                generous);
  }
};

TEST_F(console_plugins, two_consoles_download_the_probe_shake_hands_and_echo_over_its_sub_channel) {
  ASSERT_TRUE(meet());
  std::optional<console_line> states;
  for (console_process* side : {desk.get(), client.get()}) {
    // Loaded, then "connected" once its socket is linked to the peer's.
    EXPECT_TRUE(plugin_state_is(*side, "probe.status", "connected", states))
        << (states ? states->text : side->transcript());
    EXPECT_TRUE(in_log_order(*side, {"prepare_libs: starting plugin transfer probe_1_0",
                                     "prepare_libs: prepared lib probe_1_0",
                                     "plugin_lib_load: trying to load probe(1.0-)", "probe: loaded"}))
        << qor_test::read_file(side->trace_path());
    // Both ends announce version 2 and take the other's.
    EXPECT_TRUE(logs(*side, "probe: session.set_remote_version 2")) << qor_test::read_file(side->trace_path());
    EXPECT_TRUE(logs(*side, "probe: sink.connected")) << qor_test::read_file(side->trace_path());
  }
  // Each end fetched the whole package once.
  int downloads = 0, completes = 0;
  for (const relay_event& e : relay.events()) {
    if (e.name == "download") {
      ++downloads;
      EXPECT_EQ(e.field("offset"), "0") << e.line;
      EXPECT_EQ(e.field("size"), std::to_string(probe_folder::package().size())) << e.line;
    }
    completes += e.name == "download-complete";
  }
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(completes, 2);

  // The desk's text reaches the client's probe, whose echo comes back to
  // the desk's probe, which echoes it again: both ends' sockets answer.
  const std::optional<console_line> sent = ask(*desk, "plugin-send probe ping from the desk", "plugin_sent");
  ASSERT_TRUE(sent) << desk->transcript();
  EXPECT_EQ(sent->field("result"), "0") << sent->text;
  const int number = std::stoi(sent->field("channel"));
  EXPECT_GE(number, 50);
  EXPECT_TRUE(logs(*client, "probe: sink.received ping from the desk", 2))
      << qor_test::read_file(client->trace_path());
  EXPECT_TRUE(logs(*desk, "probe: sink.received ping from the desk"))
      << qor_test::read_file(desk->trace_path());
  // The client's end of the pair is on the same sub-channel.
  const std::optional<console_line> back = ask(*client, "plugin-send probe ping from the client", "plugin_sent");
  ASSERT_TRUE(back) << client->transcript();
  EXPECT_EQ(back->field("channel"), std::to_string(number)) << back->text;
  EXPECT_TRUE(logs(*desk, "probe: sink.received ping from the client", 2))
      << qor_test::read_file(desk->trace_path());

  ASSERT_TRUE(client->send("stop"));
  for (console_process* side : {client.get(), desk.get()}) EXPECT_TRUE(ends_with_exit_0(*side));
  EXPECT_EQ(relay_count("download"), 2);
}

// A package the desk downloads whole but cannot use: refused before it
// loads, "invalid" with the reason, and not fetched again.
struct refusal_row {
  const char* name;
  // The stand-in's command, with FILE for the package's file name and
  // LAST for the position of its last byte.
  const char* command;
  const char* error;
};

void PrintTo(const refusal_row& row, std::ostream* out) { *out << row.name; }

class refused_package : public console_plugins, public testing::WithParamInterface<refusal_row> {};

TEST_P(refused_package, ends_invalid_with_its_reason_after_one_download) {
  std::string command = GetParam().command;
  command.replace(command.find("FILE"), 4, package_file);
  if (const std::size_t last = command.find("LAST"); last != std::string::npos)
    command.replace(last, 4, std::to_string(probe_folder::package().size() - 1));
  ASSERT_TRUE(relay.command_read(command));
  start_desk();
  ASSERT_TRUE(desk->wait_cb("code_received")) << desk->transcript();
  std::optional<console_line> states;
  // The reason follows the status into the state tree.
  EXPECT_TRUE(plugin_state_is(*desk, "probe.error", GetParam().error, states))
      << (states ? states->text : desk->transcript());
  ASSERT_TRUE(states);
  EXPECT_EQ(states->field("plugins.probe.status"), "invalid") << states->text;
  EXPECT_TRUE(relay_wait("download-complete"));
  EXPECT_TRUE(log_lines_with(desk->trace_path(), "plugin_lib_load: trying to load").empty());

  ASSERT_TRUE(desk->send("stop"));
  EXPECT_TRUE(ends_with_exit_0(*desk));
  EXPECT_EQ(relay_count("download"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, refused_package,
    testing::Values(refusal_row{"signature_mismatch", "catalogue set FILE signature 0",
                                "Plugin \"probe_1_0\" not used due to mismatch in signature.\r\n"},
                    refusal_row{"flipped_byte", "plugins FILE flip LAST",
                                "Plugin \"probe_1_0\" not used due to invalid signature.\r\n"}),
    [](const testing::TestParamInfo<refusal_row>& info) { return info.param.name; });

}  // namespace
