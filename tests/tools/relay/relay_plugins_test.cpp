// The relay's "PLUGINS" downloads from a folder, and the reply knobs a
// client's downloader is tested with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/plugins_service.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using relay_test::mux_test_client;

constexpr std::size_t file_size = 1024 * 1024 + 5;

std::string file_bytes() {
  std::string bytes(file_size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  return bytes;
}

std::string open_plugins() {
  std::string message;
  vopa::vopa_packet<bool>::push(message, false);
  vopa::vopa_packet<std::string>::push(message, std::string("PLUGINS"));
  vopa::vopa_packet<long long>::push(message, 2);
  vopa::vopa_packet<std::string>::push(message, std::string("open"));
  return message;
}

std::string download(const std::string& ticket, unsigned long long offset) {
  std::string message;
  vopa::vopa_packet<unsigned long long>::push(message, offset);
  vopa::vopa_packet<std::string>::push(message, ticket);
  vopa::vopa_packet<std::string>::push(message, std::string("download"));
  return message;
}

std::string cancel(const std::string& ticket) {
  std::string message;
  vopa::vopa_packet<std::string>::push(message, ticket);
  vopa::vopa_packet<std::string>::push(message, std::string("cancel"));
  return message;
}

// What the relay answered, until "complete", "error", a channel-0 message
// or the limit of pieces.
struct transfer {
  std::string data;
  std::vector<std::string> ends;  // "complete", "error: text", "channel-closed"
  std::size_t largest_piece = 0;
};

transfer receive(mux_test_client& client, const std::string& ticket, std::size_t max_pieces = 1000) {
  transfer got;
  for (std::size_t n = 0; n < max_pieces; ++n) {
    std::optional<mux_test_client::received_frame> frame = client.next();
    if (!frame) break;
    std::string command;
    vopa::vopa_packet<std::string>::pop(frame->payload, command);
    if (frame->channel == 0) {
      got.ends.push_back(command);
      break;
    }
    EXPECT_EQ(frame->channel, 2u);
    std::string named;
    vopa::vopa_packet<std::string>::pop(frame->payload, named);
    EXPECT_EQ(named, ticket);
    if (command == "pkt") {
      std::string data;
      vopa::vopa_packet<std::string>::pop(frame->payload, data);
      got.largest_piece = std::max(got.largest_piece, data.size());
      got.data += data;
      continue;
    }
    std::string text;
    if (command == "error") vopa::vopa_packet<std::string>::pop(frame->payload, text);
    got.ends.push_back(text.empty() ? command : command + ": " + text);
    break;
  }
  return got;
}

class plugins_relay {
 public:
  explicit plugins_relay(plugins_answer answer = plugins_answer::plain) : relay(options(answer)) {}

  relay_standin_options options(plugins_answer answer) {
    qor_test::write_file(folder.file("pkg.bin"), file_bytes());
    relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    mux_settings mux;
    add_plugins_service(mux.services, folder.path(), answer);
    made.mux = mux;
    return made;
  }
  void open(mux_test_client& client) {
    ASSERT_EQ(client.request().rfind("HTTP/1.0 200 OK", 0), 0u);
    ASSERT_TRUE(client.start_tls(qor_test::relay_test_credentials().ca_certificate));
    client.send_secure(0, open_plugins());
  }

  qor_test::temp_folder folder;
  event_queue events;
  relay_standin relay;
};

TEST(PluginsService, DownloadsArriveByteExactInPieces) {
  plugins_relay relay;
  mux_test_client client(relay.relay.port());
  relay.open(client);
  const std::string file = file_bytes();
  // A link is never followed, wherever it points.
  ASSERT_EQ(::symlink(relay.folder.file("pkg.bin").c_str(), relay.folder.file("link.bin").c_str()), 0);
  const struct {
    std::string ticket;
    unsigned long long offset;
    std::string data;
    std::string end;
  } cases[] = {
      {"pkg.bin", 0, file, "complete"},
      {"pkg.bin", 1000, file.substr(1000), "complete"},
      {"pkg.bin", file_size, "", "complete"},
      {"pkg.bin", file_size + 1, "", "error: offset past the end"},
      {"nope", 0, "", "error: unknown ticket"},
      {"../pkg.bin", 0, "", "error: unknown ticket"},
      {".hidden", 0, "", "error: unknown ticket"},
      {"link.bin", 0, "", "error: unknown ticket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticket + " from " + std::to_string(c.offset));
    client.send_plain(2, cancel(c.ticket));
    client.send_plain(2, download(c.ticket, c.offset));
    const transfer got = receive(client, c.ticket);
    EXPECT_TRUE(got.data == c.data) << got.data.size();
    EXPECT_LE(got.largest_piece, 16u * 1024);
    EXPECT_EQ(got.ends, std::vector<std::string>{c.end});
  }
}

TEST(PluginsService, ReplyKnobsBreakTheRulesTheyName) {
  const std::string file = file_bytes();
  const struct {
    plugins_answer answer;
    std::size_t bytes;
    std::string end;  // empty: none
  } cases[] = {
      {plugins_answer::overrun, file_size + 1, "complete"},
      {plugins_answer::short_complete, file_size - 1, "complete"},
      {plugins_answer::broken, 16 * 1024, "channel-closed"},
      {plugins_answer::stall, 16 * 1024, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end + " after " + std::to_string(c.bytes));
    plugins_relay relay(c.answer);
    mux_test_client client(relay.relay.port());
    relay.open(client);
    client.send_plain(2, download("pkg.bin", 0));
    const transfer got = receive(client, "pkg.bin", c.end.empty() ? 1 : 1000);
    EXPECT_EQ(got.data.size(), c.bytes);
    EXPECT_TRUE(got.data.compare(0, std::min(c.bytes, file_size), file, 0, std::min(c.bytes, file_size)) == 0);
    EXPECT_EQ(got.ends, c.end.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.end});
    if (c.end.empty()) {
      ASSERT_TRUE(relay.relay.drop(1));
      EXPECT_EQ(client.read_to_end(), "");
    }
  }
}

// Two cancels, then a request: only the request is answered, unless the
// knob answers each cancel with a stale piece.
TEST(PluginsService, CancelIsTakenAgainAndAgain) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale pkt after cancel" : "plain");
    plugins_relay relay(stale ? plugins_answer::stale_after_cancel : plugins_answer::plain);
    mux_test_client client(relay.relay.port());
    relay.open(client);
    client.send_plain(2, cancel("pkg.bin"));
    client.send_plain(2, cancel("pkg.bin"));
    client.send_plain(2, download("nope", 0));
    if (stale) {
      for (int i = 0; i < 2; ++i) EXPECT_EQ(receive(client, "pkg.bin", 1).data, "stale");
    }
    EXPECT_EQ(receive(client, "nope").ends, std::vector<std::string>{"error: unknown ticket"});
  }
}

}  // namespace
}  // namespace standin
