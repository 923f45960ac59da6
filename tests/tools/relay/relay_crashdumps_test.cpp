// The relay's "CRASHDUMPS" service through a MUXV2 client's TLS channel:
// its replies as exact bytes, files stored byte for byte under the relay's
// own names, and the knobs that decline files or answer with an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/hex_text.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tools/relay/crashdump_store.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using qor_test::bytes;
using qor_test::hex;
using relay_test::mux_test_client;
using file_list = std::vector<std::map<std::string, std::string>>;

constexpr std::chrono::milliseconds limit{10000};

std::string text(const std::string& value) { return value; }

// What the client's protocol class builds; checked against exact bytes in
// the first test.
std::string offer(const file_list& files, const std::string& extra = "") {
  std::string message;
  if (!extra.empty()) vopa::vopa_packet<std::string>::push(message, extra);
  vopa::vopa_packet<file_list>::push(message, files);
  vopa::vopa_packet<std::string>::push(message, std::string("accept_crashdumps"));
  return message;
}

std::string upload(unsigned long long id, const std::string& data) {
  std::string message;
  vopa::vopa_packet<std::string>::push(message, data);
  vopa::vopa_packet<unsigned long long>::push(message, id);
  vopa::vopa_packet<std::string>::push(message, std::string("send_crashdump"));
  return message;
}

std::map<std::string, std::string> described(const std::string& name, std::size_t size) {
  return {{"file", name}, {"size", std::to_string(size)}, {"age", "5"}};
}

// The relay with CRASHDUMPS on a fresh folder, and a client with a TLS
// channel 2 open to it.
class CrashdumpsRelay : public ::testing::Test {
 protected:
  CrashdumpsRelay() : store(folder.path() + "/dumps"), relay(options()), client(relay.port()) {}

  relay_standin_options options() {
    relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    store.add_to(made.mux.emplace().services);
    return made;
  }
  void SetUp() override {
    ASSERT_EQ(client.request().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(client.start_tls(qor_test::relay_test_credentials().ca_certificate));
    std::string open;
    vopa::vopa_packet<bool>::push(open, true);
    vopa::vopa_packet<std::string>::push(open, std::string("CRASHDUMPS"));
    vopa::vopa_packet<long long>::push(open, 2);
    vopa::vopa_packet<std::string>::push(open, std::string("open"));
    client.send_secure(0, open);
  }
  // Sends one message on the channel and returns the reply.
  std::string ask(const std::string& message) {
    client.send_secure(2, message);
    const std::optional<mux_test_client::received_frame> got = client.next();
    EXPECT_TRUE(got);
    if (!got) return "";
    EXPECT_EQ(got->channel, 2u);
    EXPECT_TRUE(got->secure);
    return got->payload;
  }
  bool saw(const std::string& name, const std::string& key, const std::string& value) {
    return events
        .wait_for([&](const relay_event& e) { return e.name == name && e.field(key) == value; }, limit)
        .has_value();
  }

  qor_test::temp_folder folder;
  event_queue events;
  crashdump_store store;
  relay_standin relay;
  mux_test_client client;
};

TEST_F(CrashdumpsRelay, RepliesAreExactBytes) {
  store.decline("b.gzt");
  const auto entry = [](const std::string& key, const std::string& value) {
    return key + bytes(hex(std::string(1, static_cast<char>(key.size()))) + " 01") + value +
           bytes(hex(std::string(1, static_cast<char>(value.size()))) + " 01");
  };
  const std::string offered = entry("age", "1") + entry("file", "b.gzt") + entry("size", "2") +
                              bytes("03 01") + entry("age", "5") + entry("file", "a.gzt") +
                              entry("size", "3") + bytes("03 01") + bytes("02 01") +
                              "accept_crashdumps" + bytes("11 01");
  ASSERT_EQ(hex(offer({described("a.gzt", 3), {{"file", "b.gzt"}, {"size", "2"}, {"age", "1"}}})),
            hex(offered));
  const struct {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"the offer: a.gzt taken as 1, b.gzt declined", offered,
       bytes("00 01 01 02 01 00") + "accept_crashdumps" + bytes("11 01")},
      {"file 1", text("abc") + bytes("03 01 01 01") + "send_crashdump" + bytes("0e 01"),
       bytes("01 01") + "crashdump_received" + bytes("12 01")},
      {"an id never handed out", text("abc") + bytes("03 01 02 01") + "send_crashdump" + bytes("0e 01"),
       bytes("02 01") + "crashdump_error" + bytes("0f 01")},
      {"file 1 again", text("xyz") + bytes("03 01 01 01") + "send_crashdump" + bytes("0e 01"),
       bytes("01 01") + "crashdump_error" + bytes("0f 01")},
      {"an empty offer with an extra block",
       text("sum") + bytes("03 01") + bytes("00") + "accept_crashdumps" + bytes("11 01"),
       bytes("00 00") + "accept_crashdumps" + bytes("11 01")},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(ask(c.request)), hex(c.reply)) << c.name;
  EXPECT_EQ(qor_test::read_file(store.folder() + "/crashdump-1"), "abc");
  EXPECT_EQ(qor_test::read_file(store.folder() + "/index.txt"), "crashdump-1\t1\t3\ta.gzt\n");
  EXPECT_TRUE(saw("crashdump-offer", "extra", "3"));
  EXPECT_TRUE(saw("crashdump", "name", "a.gzt"));
}

// Names from the client never become paths; the bytes arrive as they were.
TEST_F(CrashdumpsRelay, FilesAreStoredByteForByteUnderTheRelaysNames) {
  std::string large(300000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 7);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"../../outside.gzt", large}, {"line\nbreak\\.gzt", ""}, {"/etc/passwd", "x"}};
  file_list offered;
  for (const auto& [name, data] : files) offered.push_back(described(name, data.size()));
  std::string reply = ask(offer(offered, "summary"));
  std::string command;
  vopa::vopa_packet<std::string>::pop(reply, command);
  ASSERT_EQ(command, "accept_crashdumps");
  unsigned long long number = 1;
  vopa::vopa_packet<unsigned long long>::pop(reply, number);
  EXPECT_EQ(number, 0u);
  std::vector<unsigned long long> ids;
  vopa::vopa_packet<std::vector<unsigned long long>>::pop(reply, ids);
  ASSERT_EQ(ids, (std::vector<unsigned long long>{1, 2, 3}));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string answer = ask(upload(ids[i], files[i].second));
    EXPECT_EQ(answer, bytes(std::to_string(ids[i]) + " 01") + "crashdump_received" + bytes("12 01"));
  }
  const std::vector<crashdump_store::stored_file> stored = store.wait_for(3, limit);
  ASSERT_EQ(stored.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(stored[i].name, files[i].first);
    EXPECT_EQ(stored[i].file, "crashdump-" + std::to_string(ids[i]));
    EXPECT_TRUE(qor_test::read_file(store.folder() + "/" + stored[i].file) == files[i].second) << i;
  }
  EXPECT_EQ(qor_test::read_file(store.folder() + "/index.txt"),
            "crashdump-1\t1\t300000\t../../outside.gzt\n"
            "crashdump-2\t2\t0\tline\\x0abreak\\x5c.gzt\n"
            "crashdump-3\t3\t1\t/etc/passwd\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/outside.gzt"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store.folder())) ++entries;
  EXPECT_EQ(entries, 4u);
}

TEST_F(CrashdumpsRelay, KnobDeclinesEveryFile) {
  store.decline("*");
  const std::string reply = ask(offer({described("a.gzt", 1), described("b.gzt", 1)}));
  EXPECT_EQ(hex(reply), hex(bytes("00 00 02 01 00") + "accept_crashdumps" + bytes("11 01")));
  EXPECT_TRUE(saw("crashdump-offer", "accepted", "0"));
}

TEST_F(CrashdumpsRelay, KnobAnswersAFileWithAnErrorAndKeepsNothing) {
  store.set_answer(crashdump_answer::error);
  ask(offer({described("c.gzt", 3)}));
  EXPECT_EQ(hex(ask(upload(1, "abc"))), hex(bytes("01 01") + "crashdump_error" + bytes("0f 01")));
  EXPECT_TRUE(saw("crashdump", "result", "error"));
  EXPECT_FALSE(std::filesystem::exists(store.folder() + "/crashdump-1"));
  EXPECT_FALSE(std::filesystem::exists(store.folder() + "/index.txt"));
}

TEST_F(CrashdumpsRelay, AMessageThatDoesNotDecodeEndsTheChannel) {
  client.send_secure(2, bytes("ff ff") + "send_crashdump" + bytes("0e 01"));
  std::string command;
  const std::optional<mux_test_client::received_frame> got = client.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->channel, 0u);
  std::string message = got->payload;
  vopa::vopa_packet<std::string>::pop(message, command);
  EXPECT_EQ(command, "channel-error");
}

}  // namespace
}  // namespace standin
