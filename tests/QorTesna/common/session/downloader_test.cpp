#include "session/downloader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "peer_command_support.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "relay/memory_transport.h"
#include "runtime/big_lock.h"
#include "session_test_support.h"
#include "support/exception_text.h"
#include "vopa-conn-qortesna/sr_downloader.h"

namespace {

using lines = std::vector<std::string>;
using text_map = std::map<std::string, std::string>;

// A session whose download service is a real SRDownloader over an
// in-memory transport, which plays the relay.
class download_controller : public qor_session_test::recording_controller {
 public:
  using recording_controller::recording_controller;
  void set_service(vopa::object<vopa::SRDownloader> service) {
    vopa::rec_lock lock(m_mutex);
    m_downloader = std::move(service);
  }
};

std::string pkt(const std::string& ticket, const std::string& data) {
  vopa::netbuf m;
  vopa::vopa_packet<vopa::netbuf>::push(m, vopa::netbuf::from_string(data));
  vopa::vopa_packet<std::string>::push(m, ticket);
  vopa::vopa_packet<std::string>::push(m, "pkt");
  return m.to_string();
}
std::string complete(const std::string& ticket) {
  vopa::netbuf m;
  vopa::vopa_packet<std::string>::push(m, ticket);
  vopa::vopa_packet<std::string>::push(m, "complete");
  return m.to_string();
}
std::string error(const std::string& ticket, const std::string& text) {
  vopa::netbuf m;
  vopa::vopa_packet<std::string>::push(m, text);
  vopa::vopa_packet<std::string>::push(m, ticket);
  vopa::vopa_packet<std::string>::push(m, "error");
  return m.to_string();
}

// A request as the relay reads it: "cancel t" or "download t <offset>".
std::string request(const std::string& wire) {
  vopa::netbuf m = vopa::netbuf::from_string(wire);
  std::string command, ticket;
  vopa::vopa_packet<std::string>::pop(m, command);
  vopa::vopa_packet<std::string>::pop(m, ticket);
  if (command != "download") return command + " " + ticket;
  unsigned long long offset = 0;
  vopa::vopa_packet<unsigned long long>::pop(m, offset);
  return command + " " + ticket + " " + std::to_string(offset);
}

class DownloaderTest : public testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<qor_peer_test::recording_plugins>();
    plugins = owned.get();
    qor_session_test::started();
    controller = vopa::object<download_controller>(new download_controller(std::move(owned)));
    controller->init(qor_session_test::fresh_config(), {});
    lower->set_sink(service);
    service->init(vopa::object<vopa::SRDownloaderSink>(controller), lower);
    controller->set_service(service);
  }
  void TearDown() override {
    controller->set_service({});
    lower->end();
  }

  // A list entry of the plug-in "probe" 1.0 under the ticket "t".
  static vopa::refc_obj<qor_tesna::plugin_def> entry(const std::string& size,
                                                     const std::string& ticket = "t") {
    return vopa::refc_obj<qor_tesna::plugin_def>(new qor_tesna::plugin_def(
        text_map{{"name", "probe"}, {"version", "1.0"}, {"download_ticket", ticket}, {"size", size}}));
  }

  lines requests() {
    lines out;
    for (const std::string& wire : lower->sent()) out.push_back(request(wire));
    return out;
  }
  text_map progress(const std::string& key) { return controller->config()->get_map("plugins_dl." + key); }
  bool has_progress(const std::string& key) {
    qorjson::element e;
    return controller->config()->get_element("plugins_dl." + key, e);
  }
  lines handed_back() { return plugins->calls(); }

  qor_peer_test::recording_plugins* plugins = nullptr;
  vopa::object<download_controller> controller;
  vopa::object<vopa::SRDownloader> service{new vopa::SRDownloader};
  vopa::object<vopa_test::memory_transport> lower{new vopa_test::memory_transport};
};

// One whole download: the progress of the item and of all downloads at the
// start, after a packet and after the end, the bytes in the definition and
// the hand-back.
TEST_F(DownloaderTest, ProgressFromStartToEnd) {
  auto def = entry("10");
  controller->start_download(*def);
  EXPECT_EQ(requests(), (lines{"cancel t", "download t 0"}));
  const text_map started{{"current", "0"}, {"total", "10"}, {"full_name", "probe_1_0"}, {"name", "probe"}};
  EXPECT_EQ(progress("1"), started);
  EXPECT_EQ(progress("all"), (text_map{{"current", "0"}, {"total", "10"}}));

  lower->deliver(pkt("t", "abcd"));
  EXPECT_EQ(progress("1"), (text_map{{"current", "4"}, {"total", "10"}, {"full_name", "probe_1_0"},
                                     {"name", "probe"}}));
  EXPECT_EQ(progress("all"), (text_map{{"current", "4"}, {"total", "10"}}));

  lower->deliver(pkt("t", "efghij"));
  lower->deliver(complete("t"));
  EXPECT_EQ(def->download_buffer.to_string(), "abcdefghij");
  EXPECT_EQ(def->download_result, 1);
  EXPECT_EQ(handed_back(), (lines{"prepare_download probe_1_0 1"}));
  EXPECT_FALSE(has_progress("1"));
  EXPECT_EQ(progress("all"), (text_map{{"current", "0"}, {"total", "0"}}));
  // Dropping the ended download tells the relay once more.
  EXPECT_EQ(requests(), (lines{"cancel t", "download t 0", "cancel t"}));

  // The next download gets the next number.
  auto other = entry("3", "u");
  controller->start_download(*other);
  EXPECT_TRUE(has_progress("2"));
  EXPECT_EQ(progress("all"), (text_map{{"current", "0"}, {"total", "3"}}));
}

// A break keeps the bytes for the full name: the next start asks for the
// rest, counts the kept bytes as received, and the package comes out whole.
TEST_F(DownloaderTest, BrokenDownloadResumesFromKeptBytes) {
  const std::string package(10000, 'p');
  auto def = entry("10000");
  controller->start_download(*def);
  lower->deliver(pkt("t", package.substr(0, 4096)));
  {
    vopa::big_lock_guard lock;
    service->broken();
  }
  EXPECT_EQ(def->download_result, -2);
  EXPECT_EQ(def->error_text, "Connection broken");
  EXPECT_EQ(progress("all"), (text_map{{"current", "0"}, {"total", "0"}}));

  def->download_result = 0;  // what the hand-back does before the next pass
  controller->start_download(*def);
  EXPECT_EQ(requests().back(), "download t 4096");
  EXPECT_EQ(progress("2").at("current"), "4096");
  EXPECT_EQ(progress("2").at("total"), "10000");
  EXPECT_EQ(progress("all"), (text_map{{"current", "4096"}, {"total", "10000"}}));

  lower->deliver(pkt("t", package.substr(4096)));
  lower->deliver(complete("t"));
  EXPECT_EQ(def->download_buffer.to_string(), package);
  EXPECT_EQ(handed_back(),
            (lines{"prepare_download probe_1_0 -2", "prepare_download probe_1_0 1 resumed"}));
}

// Every other way a download fails drops what it received: the next start
// asks from offset 0.
TEST_F(DownloaderTest, OtherFailuresStartAgainFromZero) {
  struct row {
    const char* name;
    std::vector<std::string> replies;
    std::string text;
  };
  const std::vector<row> rows{
      {"overrun", {pkt("t", "abcd"), pkt("t", "efghijk")}, "Incorrect file size"},
      {"short complete", {pkt("t", "abcd"), complete("t")}, "Incorrect file size"},
      {"server error", {pkt("t", "abcd"), error("t", "no such file")}, "no such file"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto def = entry("10");
    // A break first, so that kept bytes are there to be dropped.
    controller->start_download(*def);
    lower->deliver(pkt("t", "xy"));
    {
      vopa::big_lock_guard lock;
      service->broken();
    }
    controller->start_download(*def);
    EXPECT_EQ(requests().back(), "download t 2");
    for (const std::string& reply : r.replies) lower->deliver(reply);
    EXPECT_EQ(def->download_result, -2);
    EXPECT_EQ(def->error_text, r.text);
    EXPECT_EQ(progress("all"), (text_map{{"current", "0"}, {"total", "0"}}));

    controller->start_download(*def);
    EXPECT_EQ(requests().back(), "download t 0");
    controller->download_cancelled("t");  // ends it for the next row
  }
}

// What cannot start throws before the relay hears of it and shows no
// progress; the cap itself is accepted.
TEST_F(DownloaderTest, RefusedStarts) {
  struct row {
    const char* size;
    bool starts;
  };
  // The reading itself is tested with download_size.h.
  const std::vector<row> rows{{"-1", false}, {"12a", false}, {"67108865", false}, {"67108864", true}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("size \"") + r.size + "\"");
    const std::size_t before = lower->sent().size();
    auto def = entry(r.size);
    if (r.starts) {
      EXPECT_NO_THROW(controller->start_download(*def));
      EXPECT_EQ(requests().back(), "download t 0");
      controller->download_cancelled("t");
    } else {
      EXPECT_THROW(controller->start_download(*def), vopa::exception);
      EXPECT_EQ(lower->sent().size(), before);
    }
  }
  EXPECT_EQ(progress("all"), (text_map{{"current", "0"}, {"total", "0"}}));

  // No download service (no "PLUGINS" on this relay).
  controller->set_service({});
  auto def = entry("10");
  EXPECT_THROW(controller->start_download(*def), vopa::exception);
  EXPECT_EQ(handed_back(), (lines{"prepare_download probe_1_0 -1"}));
}

// Kept bytes larger than the announced size fail the start, and are gone:
// the following start asks from 0.
TEST_F(DownloaderTest, KeptBytesBeyondTheSize) {
  auto def = entry("10");
  controller->start_download(*def);
  lower->deliver(pkt("t", "abcdefgh"));
  {
    vopa::big_lock_guard lock;
    service->broken();
  }
  auto smaller = vopa::refc_obj<qor_tesna::plugin_def>(new qor_tesna::plugin_def(
      text_map{{"name", "probe"}, {"version", "1.0"}, {"download_ticket", "t"}, {"size", "4"}}));
  EXPECT_THROW(controller->start_download(*smaller), vopa::exception);
  controller->start_download(*def);
  EXPECT_EQ(requests().back(), "download t 0");
}

// Events for a ticket that is not running publish only the totals.
TEST_F(DownloaderTest, EventsOfUnknownTickets) {
  controller->download_packet("zz", vopa::netbuf::from_string("abc"));
  controller->download_complete("zz");
  controller->download_error("zz", "Connection broken");
  EXPECT_FALSE(has_progress("0"));
  EXPECT_EQ(progress("all"), (text_map{{"current", "0"}, {"total", "0"}}));
  EXPECT_TRUE(handed_back().empty());
}

}  // namespace
