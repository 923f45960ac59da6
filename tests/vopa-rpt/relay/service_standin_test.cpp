// The relay service protocols through the transport handle to the relay
// stand-in in this process: plug-in lists and downloads, the program query
// with the program arriving on the caller's program channel, and
// translations, each reply decoded by the protocol's `received`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "handle/handle_test_support.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "vopa-rpt/relay/service_reply_journal.h"
#include "support/test_files.h"
#include "tools/relay/upgrade_services.h"

namespace {

using service_test::journal;
using service_test::protocol;

// A translations packet: an empty first block, the sequence string, one
// translated text and one alias.
std::string translations_packet(const std::string& seq, const std::string& text) {
  std::string packet;
  // The order of the pushes is the layout of the packet: the sequence string has to follow the
  // empty block directly.
  vopa::vopa_packet<std::string>::push(packet, std::string());
  vopa::vopa_packet<std::string>::push(packet, seq);
  using texts = std::map<std::string, std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>>;
  // Nested from the outside in: "out", "ctx", the source text "Hello", the language "de", and last
  // the translation, whose length sets the size of the packet.
  vopa::vopa_packet<texts>::push(packet, texts{{"out", {{"ctx", {{"Hello", {{"de", text}}}}}}}});
  for (const char* field : {"alias", "first", "second", "third"})
    vopa::vopa_packet<std::string>::push(packet, std::string(field));
  vopa::vopa_packet<unsigned int>::push(packet, 1);
  return packet;
}

// Bytes that depend on their position. i * 31 alone would repeat every 256 bytes; i / 251 shifts
// the pattern, so a block that is lost, doubled or swapped shows. With seed 1, byte 0 is 1, byte
// 256 is 2 and byte 16384, the first of a second full piece, is 66.
std::string patterned(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251 + seed);
  return bytes;
}

// Joins what the data lines of a transfer carried: "pkt 1 <bytes>" or
// "data t1 <bytes>" lines, the word and the id taken off.
std::string joined_data(const journal& lines, const std::string& word) {
  std::string bytes;
  for (const std::string& line : lines) {
    // `rfind` from position 0 tests only the beginning of the line. The added space keeps a longer
    // word with the same start from matching.
    if (line.rfind(word + " ", 0) != 0) continue;
    // The search starts at the id, so spaces within the data do no harm. In "pkt 1 abc" it starts
    // at 4, finds the space at 5 and takes "abc" from 6.
    const std::size_t id_end = line.find(' ', word.size() + 1);
    bytes += line.substr(id_end + 1);
  }
  return bytes;
}

// The data lines shortened to their word, id and length.
journal outline(const journal& lines) {
  journal out;
  for (const std::string& line : lines) {
    // A line of a single word, such as "no_upgrade", has no space; `substr` then takes all of it,
    // and the line is kept as it is.
    const std::size_t first = line.find(' ');
    const std::string word = line.substr(0, first);
    if (word == "pkt" || word == "data") {
      const std::size_t id_end = line.find(' ', first + 1);
      // For "pkt 11 " and 16384 bytes the line is 16391 long and `id_end` is 6, which leaves 16391
      // - 6 - 1 = 16384.
      out.push_back(line.substr(0, id_end) + " (" + std::to_string(line.size() - id_end - 1) + ")");
    } else {
      out.push_back(line);
    }
  }
  return out;
}

// Holds one connection to a relay of its own for each test. Events of the connection reach `take`,
// which files messages by channel under `m_mutex`; the test's thread waits for them in
// `replies_until` and decodes them there.
class ServicesThroughTheHandle : public handle_test::standin_test {
 protected:
  void SetUp() override {
    handle_test::standin_test::SetUp();
    h = std::make_unique<handle_test::handle>();
    // The services get the paths while the folders are still empty. The tests add their files
    // later and count on the relay finding them without a restart.
    relay = start_relay([&](standin::mux_settings& mux) {
      standin::add_upgrade_services(mux.services, plugins.path(), programs.path());
    });
    aim(*h, *relay);
    // Set before connecting, so that no event of the connection comes before there is someone to
    // take it.
    caller.on_event = [this](const std::string& line) { take(line); };
    ASSERT_EQ(caller.connect(*h), 1);
  }
  // The connection and the relay go before the check for open descriptors.
  void TearDown() override {
    h.reset();
    relay.reset();
    handle_test::standin_test::TearDown();
  }

  // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns
  // a value; after a failed open the test goes on with the number it got.
  long long open(protocol p) {
    const long long channel = autotransport_open_channel(*h, service_test::name_of(p));
    EXPECT_GT(channel, 1) << service_test::name_of(p);
    return channel;
  }
  void send(long long channel, vopa::netbuf message) {
    EXPECT_EQ(autotransport_send(*h, channel, message.get_ptr()), 1);
  }
  // The replies on the channel decoded by the protocol, once the last one
  // begins with one of the ending words.
  journal replies_until(protocol p, long long channel, const std::vector<std::string>& endings) {
    // `ended` runs again at each wake-up. `decoded` remembers how far it came, so that a message
    // is decoded once and its lines are not doubled.
    journal lines;
    std::unique_lock<std::mutex> hold(m_mutex);
    std::size_t decoded = 0;
    const auto ended = [&] {
      std::vector<std::string>& got = m_messages[channel];
      for (; decoded < got.size(); ++decoded) {
        vopa::netbuf message = vopa::netbuf::from_string(got[decoded]);
        service_test::decode(p, message, lines);
      }
      // Only the newest line is compared, and only its beginning: the ending "error" accepts
      // "error 6 unknown plugin".
      if (lines.empty()) return false;
      for (const std::string& ending : endings)
        if (lines.back().rfind(ending, 0) == 0) return true;
      return false;
    };
    // The wait gives up the lock while it sleeps, which lets `take` add messages. After 30 seconds
    // the test is marked failed, and the lines decoded so far are still returned for the caller's
    // comparison.
    EXPECT_TRUE(m_changed.wait_for(hold, std::chrono::seconds(30), ended))
        << service_test::name_of(p) << " ended with none of its endings";
    // The lock is held again here. Without the clearing, the next call for this channel would
    // decode the old replies once more.
    m_messages[channel].clear();
    return lines;
  }

  // Members are destroyed in reverse order, so the folders stay until the relay and the connection
  // are gone, and `caller` outlives the handle that reports to it.
  qor_test::temp_folder plugins;
  qor_test::temp_folder programs;
  qor_test::temp_folder elsewhere;
  std::unique_ptr<standin::relay_standin> relay;
  handle_test::recorder caller;
  std::unique_ptr<handle_test::handle> h;

 private:
  // Takes lines such as "received 12 abc": the word and its space are 9 characters, the channel
  // number runs to the next space, and all that follows is the message, spaces included. Other
  // events are left to the recorder's own `wait_for`.
  void take(const std::string& line) {
    if (line.rfind("received ", 0) != 0) return;
    const std::size_t space = line.find(' ', 9);
    std::lock_guard<std::mutex> hold(m_mutex);
    m_messages[std::stoll(line.substr(9, space - 9))].push_back(line.substr(space + 1));
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<long long, std::vector<std::string>> m_messages;
};

TEST_F(ServicesThroughTheHandle, PluginsAreListedAndDownloadedByTheirDownloadNames) {
  const std::string large = patterned(40000, 1);
  qor_test::write_file(plugins.file("a.so"), large);
  qor_test::write_file(plugins.file("b.so"), "bee");
  // None of these is offered or reachable.
  qor_test::write_file(plugins.file(".hidden"), "h");
  qor_test::write_file(plugins.file("bad name"), "n");
  std::filesystem::create_directory(plugins.file("sub"));
  qor_test::write_file(plugins.file("sub/inner"), "i");
  qor_test::write_file(elsewhere.file("secret"), "secret");
  ASSERT_EQ(::symlink(elsewhere.file("secret").c_str(), plugins.file("link").c_str()), 0);

  const long long list = open(protocol::plugins_list);
  const long long download = open(protocol::plugins2);
  send(list, vopa::plugins_list::list("mod", "if2", "de", "CH"));
  // The two files come sorted by name, and the fields of each in key order. The download name is
  // "uniq:" before the file name, and the downloads below have to use it.
  EXPECT_EQ(replies_until(protocol::plugins_list, list, {"list_received"}),
            journal{"list_received [file_name=a.so,size=40000,uniq=uniq:a.so|"
                    "file_name=b.so,size=3,uniq=uniq:b.so]"});
  // The folder has six entries by now, of which the relay counts two.
  EXPECT_TRUE(relay_told([](const standin::relay_event& e) {
    return e.name == "plugins-list" && e.field("platform") == "mac" && e.field("entries") == "2";
  }));

  send(download, vopa::plugins::download(11, "uniq:a.so", 0));
  journal got = replies_until(protocol::plugins2, download, {"complete", "error"});
  // The file comes in pieces of at most 16384 bytes: 40000 = 2 * 16384 + 7232.
  EXPECT_EQ(outline(got), (journal{"pkt 11 (16384)", "pkt 11 (16384)", "pkt 11 (7232)", "complete 11"}));
  // Compared within EXPECT_TRUE, so that a mismatch does not print 40000 bytes.
  EXPECT_TRUE(joined_data(got, "pkt") == large);

  // The first id is the largest of 64 bits and has to come back unchanged. "bee" from offset 1 is
  // "ee"; offset 3 equals its size and completes without data; offset 4 is an error. The path with
  // ".." names the other temporary folder as a neighbour of this one, so the file exists there if
  // both share a parent.
  const struct {
    const char* name;
    unsigned long long id;
    std::string uniq;
    unsigned long long offset;
    journal replies;
  } cases[] = {
      {"from an offset", 0xffffffffffffffffULL, "uniq:b.so", 1,
       {"pkt 18446744073709551615 ee", "complete 18446744073709551615"}},
      {"at the end", 3, "uniq:b.so", 3, {"complete 3"}},
      {"past the end", 4, "uniq:b.so", 4, {"error 4 offset past the end"}},
      {"by its file name", 5, "b.so", 0, {"error 5 unknown plugin"}},
      {"a path out of the folder", 6, "uniq:../" + std::filesystem::path(elsewhere.path()).filename().string() + "/secret", 0,
       {"error 6 unknown plugin"}},
      {"an absolute path", 7, "uniq:" + elsewhere.file("secret"), 0, {"error 7 unknown plugin"}},
      {"a link to a file elsewhere", 8, "uniq:link", 0, {"error 8 unknown plugin"}},
      {"a hidden file", 9, "uniq:.hidden", 0, {"error 9 unknown plugin"}},
      {"a folder's file", 10, "uniq:sub/inner", 0, {"error 10 unknown plugin"}},
      {"the folder", 12, "uniq:.", 0, {"error 12 unknown plugin"}},
      {"a name that is not listed", 13, "uniq:c.so", 0, {"error 13 unknown plugin"}},
  };
  // All cases use the same channel, so a refused download must leave it usable for the next one.
  for (const auto& c : cases) {
    send(download, vopa::plugins::download(c.id, c.uniq, c.offset));
    EXPECT_EQ(replies_until(protocol::plugins2, download, {"complete", "error"}), c.replies) << c.name;
  }
}

TEST_F(ServicesThroughTheHandle, NoProgramIsAnsweredWithBootNone) {
  const long long list = open(protocol::programs_list);
  const long long programs_channel = open(protocol::programs);
  // The program folder is empty here. The query names a valid program channel, yet the answer
  // comes on the query's own channel.
  send(list, vopa::programsList::start_boot("gw", {{"platform", "mac"}}, programs_channel, nullptr, nullptr));
  EXPECT_EQ(replies_until(protocol::programs_list, list, {"no_upgrade"}), journal{"no_upgrade"});
}

TEST_F(ServicesThroughTheHandle, TheProgramArrivesOnTheCallersProgramChannel) {
  const std::string program = patterned(20000, 2);
  qor_test::write_file(programs.file("program"), program);
  const long long list = open(protocol::programs_list);
  const long long first = open(protocol::programs);
  const long long second = open(protocol::programs);
  const std::string text = "resume";
  const unsigned long long number = 5;
  // The transfer goes where the query says, whichever program channel that is.
  for (const long long target : {second, first}) {
    // The queries differ in all they can: the second has an empty first argument and passes a text
    // and a number. The expected start line ends in '' 0 for both, so neither value is sent back.
    send(list, target == second ? vopa::programsList::start_boot("gw", {}, target, nullptr, nullptr)
                                : vopa::programsList::start_boot("", {}, target, &text, &number));
    const journal got = replies_until(protocol::programs, target, {"done", "error", "cancelled"});
    const std::string id = target == second ? "1" : "2";
    // The transfer ids count up over the connection, whichever channel is the target, and 20000
    // bytes make 16384 + 3616.
    EXPECT_EQ(outline(got), (journal{"start " + id + " program 20000 '' 0", "data " + id + " (16384)",
                                     "data " + id + " (3616)", "done " + id}));
    EXPECT_TRUE(joined_data(got, "data") == program);
  }
  EXPECT_TRUE(relay_told([&](const standin::relay_event& e) {
    return e.name == "start-boot" && e.field("result") == "program" && e.field("size") == "20000";
  }));

  // A number that is not a program channel of this connection ends the
  // query channel.
  send(list, vopa::programsList::start_boot("gw", {}, list, nullptr, nullptr));
  // The query names its own channel, which is open but of another protocol. The number therefore
  // appears twice: as the channel that ends and as the one that was refused.
  EXPECT_TRUE(caller.wait_for("error " + std::to_string(list) + " no PROGRAMS channel " +
                              std::to_string(list)));
}

TEST_F(ServicesThroughTheHandle, TranslationsComeWhenTheirSequenceIsNewer) {
  const long long downloads = open(protocol::translations);
  const long long list = open(protocol::programs_list);
  send(downloads, vopa::translations::download(1, "m", "p", "pl", "tv", ""));
  // Without a translations file the two ways of asking differ: a download gets an error, while the
  // query on the list channel gets an empty packet.
  EXPECT_EQ(replies_until(protocol::translations, downloads, {"done", "error"}),
            journal{"error 1 no translations"});
  send(list, vopa::programsList::get_translations("m", "p", "pl", "tv", ""));
  EXPECT_EQ(replies_until(protocol::programs_list, list, {"translations"}), journal{"translations "});

  const std::string packet = translations_packet("seq-7", patterned(20000, 3));
  qor_test::write_file(programs.file("translations"), packet);
  // The caller names the sequence it has. "seq-6" is behind the file's "seq-7" and gets the
  // packet; "seq-7" itself is refused as current below.
  send(downloads, vopa::translations::download(2, "m", "p", "pl", "tv", "seq-6"));
  const journal got = replies_until(protocol::translations, downloads, {"done", "error"});
  EXPECT_EQ(outline(got), (journal{"start 2 " + std::to_string(packet.size()), "data 2 (16384)",
                                   "data 2 (" + std::to_string(packet.size() - 16384) + ")", "done 2"}));
  EXPECT_TRUE(joined_data(got, "data") == packet);
  send(downloads, vopa::translations::download(3, "m", "p", "pl", "tv", "seq-7"));
  EXPECT_EQ(replies_until(protocol::translations, downloads, {"done", "error"}),
            journal{"error 3 translations are current"});

  send(list, vopa::programsList::get_translations("m", "p", "pl", "tv", "seq-6"));
  EXPECT_TRUE(replies_until(protocol::programs_list, list, {"translations"}) ==
              journal{"translations " + packet});
  send(list, vopa::programsList::get_translations("m", "p", "pl", "tv", "seq-7"));
  // With nothing newer to send, the answer is the same empty packet as when there was no file.
  EXPECT_EQ(replies_until(protocol::programs_list, list, {"translations"}), journal{"translations "});
}

}  // namespace
