// Update checks against the relay stand-in in this process: the program in
// signed parts (signatures by openssl), translations and plug-ins, each run
// seen through its status and progress reports and the reason it stopped.
#include "relay/upgrade_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fileparts/fileparts_support.h"
#include "fileparts/signed_parts_packet.h"
#include "handle/handle_test_support.h"
#include "settings/config_store.h"
#include "runtime/runtime_hooks.h"
#include "runtime/time_base.h"
#include "support/wait_until.h"
#include "tests/tools/relay/standin_process.h"
#include "tls/log_capture.h"
#include "tools/relay/relay_state.h"
#include "tools/relay/upgrade_services.h"

namespace {

using string_map = std::map<std::string, std::string>;
using lines = std::vector<std::string>;

// The caller's side of a run: what it is asked, and every report as a line.
class recording_client : public vopa::i_upgrade_client {
 public:
  // The tests change these fields before the run starts. An empty `program_ask` or
  // `translations_ask` makes the run skip that step, and `program_ask` without "my_md5" asks for
  // an unsigned program.
  string_map options;
  string_map program_ask{{"my_md5", ""}, {"version", "1"}};
  std::string cache;
  // What `program_data` returns; false ends the run right after the program, before translations
  // and plug-ins.
  bool keep_going = true;
  string_map translations_ask{{"module", "m"}, {"program", "p"}, {"seq", "old"}};
  std::set<std::string> installed;

  void status(upgrade_status s, const std::string& arg) override {
    // The line is added before the count goes up, so whoever returns from `wait_finished` finds
    // the last status in `reports`. `add` takes the mutex itself and must be called without it: a
    // std::mutex cannot be locked twice by one thread.
    add("status " + std::to_string(s) + (arg.empty() ? "" : " " + arg));
    if (s == finished) {
      std::lock_guard<std::mutex> hold(m_mutex);
      ++m_finished;
      m_changed.notify_all();
    }
  }
  void progress(upgrade_group g, unsigned percent) override {
    add("progress " + std::to_string(g) + " " + std::to_string(percent));
  }
  string_map connect_options() override { return options; }
  string_map program_query() override { return program_ask; }
  std::string cache_folder() override { return cache; }
  bool program_data(const vopa::netbuf& program) override {
    add("program_data");
    std::lock_guard<std::mutex> hold(m_mutex);
    programs.push_back(program.to_string());
    return keep_going;
  }
  string_map translations_query() override { return translations_ask; }
  void translations_data(const vopa::netbuf& packet) override {
    add("translations_data " + std::to_string(packet.size()));
  }
  string_map plugins_query() override { return {{"module", "m"}}; }
  // A name in `installed` keeps its plug-in from being downloaded.
  bool plugin_installed(const std::string& name) override { return installed.count(name) > 0; }
  void plugin_data(const std::string& name, const vopa::netbuf& bytes) override {
    add("plugin_data " + name);
    std::lock_guard<std::mutex> hold(m_mutex);
    plugins[name] = bytes.to_string();
  }
  std::string language() override { return "de"; }
  std::string country() override { return ""; }

  bool wait_finished() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // Returns false when the run has not finished after 30 seconds. Finishes are counted and not
    // just flagged, so that `run` can tell a second one.
    return m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_finished > 0; });
  }
  lines reports() {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Returns a copy made under the lock, which is why it can be called while a run is still
    // adding lines.
    return m_lines;
  }
  int finished_count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_finished;
  }

  // Filled under the mutex but read by the tests without it, so they may be looked at only after
  // the run has finished.
  std::vector<std::string> programs;
  std::map<std::string, std::string> plugins;

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.push_back(line);
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  lines m_lines;
  int m_finished = 0;
};

std::string patterned(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  // The cast keeps the low eight bits. Two seeds less than 256 apart give bytes that differ at
  // every position, so pieces made with seeds 2 and 3 have no byte in common at the same place.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251 + seed);
  return bytes;
}

std::string packet_of(const vopa::construct_signed_parts& parts) {
  std::string packet;
  vopa::vopa_packet<vopa::construct_signed_parts>::push(packet, parts);
  return packet;
}

// A translations packet with its sequence string.
std::string translations_packet(const std::string& seq) {
  std::string packet;
  vopa::vopa_packet<std::string>::push(packet, std::string());
  vopa::vopa_packet<std::string>::push(packet, seq);
  using texts = std::map<std::string, std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>>;
  // All but the sequence string is fixed, which lets the fault cases below expect a packet of
  // exactly 75 bytes for "seq-3".
  vopa::vopa_packet<texts>::push(packet, texts{{"out", {{"ctx", {{"Hello", {{"de", "Hallo"}}}}}}}});
  for (const char* field : {"alias", "first", "second", "third"})
    vopa::vopa_packet<std::string>::push(packet, std::string(field));
  vopa::vopa_packet<unsigned int>::push(packet, 1);
  return packet;
}

// Each test gets a relay with its own plug-in, program and cache folders. The usual order is to
// write the files, set the trusted key, make a client and `run` it, which returns the reports and
// the reason for the end.
class UpgradeClient : public handle_test::standin_test {
 protected:
  void SetUp() override {
    handle_test::standin_test::SetUp();
    restart({});
  }
  // A relay whose update services play the faults.
  void restart(const standin::upgrade_faults& faults) {
    // The old relay goes before the new one starts. Clients made earlier keep the old port in
    // their options, so a client has to be made after the restart.
    relay.reset();
    relay = start_relay([&](standin::mux_settings& mux) {
      standin::add_upgrade_services(mux.services, plugins.path(), programs.path(), faults);
    });
  }
  void TearDown() override {
    relay.reset();
    handle_test::standin_test::TearDown();
  }

  // The release key the program trusts, as the grid's setting.
  static void trust(const std::string& blob) {
    // The setting stays after the call, so a test with several cases sets it anew for each. An
    // empty blob stands for no key.
    riro::set_config_string_ex(riro::CurrentUser, "Grid\\standin\\key_ss", blob, riro::Persistent);
  }

  vopa::refc_obj<recording_client> client() {
    vopa::refc_obj<recording_client> c(new recording_client);
    // The port is read from the running relay, so `relay` must not be null here.
    c->options = {{"connect", "127.0.0.1"},
                  {"httpt_port", std::to_string(relay->port())},
                  {"force", "direct"},
                  {"ignore_transports", ""}};
    // The cache folder belongs to the test and not to the client: a second client finds the chunks
    // that the first one stored.
    c->cache = cache.path();
    return c;
  }

  // Runs one check to its end; the reason it stopped goes to reason.
  lines run(const vopa::refc_obj<recording_client>& c, std::string& reason) {
    // Begins before the start of the run, so that the line with the reason cannot be missed.
    log_capture logs;
    vopa::start_upgrade_client(vopa::refc_obj<vopa::i_upgrade_client>(c));
    EXPECT_TRUE(c->wait_finished());
    const std::vector<std::string> broken = logs.matching("upgrade: broken ");
    EXPECT_EQ(broken.size(), 1u);
    // "broken " is 7 characters long, so "upgrade: broken timed out" leaves "timed out". The loop
    // below takes off the line end, which would spoil the comparison.
    reason = broken.empty() ? "" : broken[0].substr(broken[0].find("broken ") + 7);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    // Checked for each run: the caller must hear of the end once, whatever the reason was.
    EXPECT_EQ(c->finished_count(), 1);
    return c->reports();
  }

  qor_test::temp_folder plugins;
  qor_test::temp_folder programs;
  qor_test::temp_folder cache;
  std::unique_ptr<standin::relay_standin> relay;
};

TEST_F(UpgradeClient, TheProgramIsHandedOnOnlyWhenTheTrustedKeySignedIt) {
  fileparts_test::grid_keys& keys = fileparts_test::grid_keys::get();
  const std::vector<fileparts_test::piece> pieces{{patterned(3000, 1)}, {patterned(2000, 2)}};
  const std::string file = fileparts_test::file_of(pieces);
  vopa::construct_signed_parts changed = fileparts_test::signed_parts(pieces);
  // Changes the second chunk after the signing, so the signature still belongs to the old 2000
  // bytes.
  changed.chunks[1].data = vopa::netbuf::from_string(patterned(2000, 3));
  vopa::construct_signed_parts digest_info = fileparts_test::signed_parts(pieces);
  // Signed with the right key over the right file, but in another form: only the form of the
  // signature can be the cause of the refusal.
  digest_info.signature = keys.sign_digest_info(file);

  const lines handed{"status 0", "status 1", "status 3", "status 2 1", "progress 0 0", "progress 0 100",
                     "status 4", "program_data"};
  // The same as `handed` but without "program_data". A refused program has no status of its own;
  // the caller just never gets it.
  const lines refused{"status 0", "status 1", "status 3", "status 2 1", "progress 0 0", "progress 0 100",
                      "status 4"};
  // The run goes on after a refusal as after a success: translations, then plug-ins with a count
  // of 0, then the end. That is why the reason is "nothing else to do" in every case.
  const lines after_program{"status 5", "status 6", "status 6 0", "status 8"};
  // Each refused case departs from the first in one respect, except the last: there the query asks
  // for no signature and the plain file is served, and the program is still not handed on.
  const struct {
    const char* name;
    std::string served;
    std::string key;  // the grid's key_ss; empty: none
    bool signed_query;
    lines program_part;
  } cases[] = {
      {"signed by the release key", packet_of(fileparts_test::signed_parts(pieces)), keys.grid, true, handed},
      {"signed by another key", packet_of(fileparts_test::signed_parts(pieces, "stranger")), keys.grid, true, refused},
      {"changed after signing", packet_of(changed), keys.grid, true, refused},
      {"a DigestInfo-wrapped digest signed", packet_of(digest_info), keys.grid, true, refused},
      {"no key to check with", packet_of(fileparts_test::signed_parts(pieces)), "", true, refused},
      {"not a signed-parts packet", file, keys.grid, true, refused},
      {"asked for unsigned", file, keys.grid, false, {"status 0", "status 1", "status 3", "status 2 1",
                                                       "progress 0 0", "progress 0 100", "status 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trust(c.key);
    qor_test::write_file(programs.file("program"), c.served);
    vopa::refc_obj<recording_client> caller = client();
    if (!c.signed_query) caller->program_ask.erase("my_md5");
    std::string reason;
    lines expected = c.program_part;
    expected.insert(expected.end(), after_program.begin(), after_program.end());
    EXPECT_EQ(run(caller, reason), expected);
    EXPECT_EQ(reason, "nothing else to do");
    // The expected lines also tell whether a program must have arrived. It is the two pieces
    // joined, 5000 bytes, and not the packet that carried them.
    if (c.program_part == handed) {
      ASSERT_EQ(caller->programs.size(), 1u);
      EXPECT_TRUE(caller->programs[0] == file);
    } else {
      EXPECT_TRUE(caller->programs.empty());
    }
  }
}

TEST_F(UpgradeClient, CachedChunksAreReusedAndAFalseFromTheCallerEndsTheRun) {
  fileparts_test::grid_keys& keys = fileparts_test::grid_keys::get();
  trust(keys.grid);
  const std::string first = patterned(3000, 4), second = patterned(2500, 5);
  qor_test::write_file(programs.file("program"),
                       packet_of(fileparts_test::signed_parts({{first}, {second}})));
  std::string reason;
  // This first run gets both chunks with their data and leaves them in the cache folder.
  EXPECT_EQ(run(client(), reason).back(), "status 8");

  // The second download names both chunks by their MD5 only.
  qor_test::write_file(programs.file("program"),
                       packet_of(fileparts_test::signed_parts({{first, true}, {second, true}})));
  // A new client without any state from the first; the two have only the cache folder in common.
  vopa::refc_obj<recording_client> caller = client();
  caller->keep_going = false;
  // "status 8" follows "program_data" directly, as the false from the caller leaves out
  // translations and plug-ins.
  EXPECT_EQ(run(caller, reason), (lines{"status 0", "status 1", "status 3", "status 2 1", "progress 0 0",
                                        "progress 0 100", "status 4", "program_data", "status 8"}));
  EXPECT_EQ(reason, "nothing else to do");
  ASSERT_EQ(caller->programs.size(), 1u);
  // The served packet held no chunk data this time, so these 5500 bytes must have come from the
  // cache.
  EXPECT_TRUE(caller->programs[0] == first + second);
}

TEST_F(UpgradeClient, TheRelaySignsTheProgramAndSendsCachedChunksByTheirMD5) {
  fileparts_test::grid_keys& keys = fileparts_test::grid_keys::get();
  trust(keys.grid);
  const std::string file = patterned(200000, 6);
  qor_test::write_file(programs.file("program"), file);
  // Reads the size of each program answer from the relay's events, in the order they happened. The
  // events are kept over the restarts, so the three runs below give three sizes.
  const auto served_sizes = [&] {
    std::vector<long long> sizes;
    for (const standin::relay_event& e : events.events())
      if (e.name == "start-boot" && e.field("result") == "program") sizes.push_back(std::stoll(e.field("size")));
    return sizes;
  };
  const struct {
    const char* name;
    std::string key;
    bool handed;
  } cases[] = {
      {"signed by another key", "stranger", false},
      {"signed by the release key", "grid", true},
      {"again, from the cache", "grid", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::upgrade_faults settings;
    // The file in the folder is plain; the relay makes the signed packet from it with this key.
    // The key is part of the start settings, hence a restart for each case.
    settings.signing_key_pem = qor_test::read_file(keys.openssl_signer.path(c.key + ".pem"));
    restart(settings);
    vopa::refc_obj<recording_client> caller = client();
    // Ends the handed runs after the program; where the program is refused, it has no effect.
    caller->keep_going = false;
    std::string reason;
    const lines got = run(caller, reason);
    EXPECT_EQ(std::count(got.begin(), got.end(), "program_data"), c.handed ? 1 : 0);
    ASSERT_EQ(caller->programs.size(), c.handed ? 1u : 0u);
    if (c.handed) EXPECT_TRUE(caller->programs[0] == file);
  }
  const std::vector<long long> sizes = served_sizes();
  ASSERT_EQ(sizes.size(), 3u);
  // The first run was sent the same file under a signature that was refused. The second still
  // needs all 200000 bytes and the packet around them, so the refused download saved it nothing.
  EXPECT_GT(sizes[1], 200000);
  EXPECT_LT(sizes[2], 2000) << "the second download names the cached chunks only";
}

// The stand-in as a program on a copy of the state the build made with
// --make-state: the public part it wrote beside its signing key, seeded as
// the grid's key_ss, verifies the program it signs; nothing else does.
TEST_F(UpgradeClient, TheRelayProgramSignsWithTheKeyOfItsState) {
  const std::string file = patterned(300000, 7);
  qor_test::write_file(programs.file("program"), file);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool trust_state;  // else a stranger's key
    bool handed;
  } cases[] = {
      {"the state's key trusted", {}, true, true},
      {"another key trusted", {}, false, false},
      {"served unsigned", {"--unsigned-programs"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"--programs", programs.path()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // A process of its own for each case, beside the relay of the fixture, which stays unused
    // here.
    relay_test::standin_process process(QOR_RELAY_PROGRAM, arguments);
    const std::string state_key =
        qor_test::read_file(process.state_folder() + "/" + standin::program_signing_blob_file);
    // 4096 bits are 512 bytes and the exponent has 3, which makes 515; four more bytes bring the
    // blob to 519.
    EXPECT_EQ(state_key.size(), 519u) << "a 4096-bit modulus and a 3-byte exponent";
    trust(c.trust_state ? state_key : fileparts_test::grid_keys::get().stranger);
    vopa::refc_obj<recording_client> caller = client();
    // `client` filled in the port of the fixture's relay, so this must come after it to lead the
    // run to the process.
    caller->options["httpt_port"] = std::to_string(process.port());
    caller->keep_going = false;
    std::string reason;
    const lines got = run(caller, reason);
    // The unsigned case trusts the right key and still gets nothing: a query with "my_md5" takes
    // no program without a signature.
    EXPECT_EQ(std::count(got.begin(), got.end(), "program_data"), c.handed ? 1 : 0);
    EXPECT_EQ(reason, "nothing else to do");
    ASSERT_EQ(caller->programs.size(), c.handed ? 1u : 0u);
    if (c.handed) EXPECT_TRUE(caller->programs[0] == file);
  }
}

TEST_F(UpgradeClient, TranslationsAndPluginsFollowWithoutAProgram) {
  const std::string packet = translations_packet("seq-2");
  // Files of 7 bytes each, 21 together, which gives the progress values below: 7 of 21 is 33
  // percent, 14 of 21 is 66.
  for (const char* name : {"a.so", "b.so", "c.so"}) qor_test::write_file(plugins.file(name), std::string(name) + "!!!");
  // The plug-ins come in the reverse order of the list. An installed one still counts in the "3"
  // and in the progress: with "b.so" skipped, the report goes from 33 to 100. The case without
  // translations has to be first, as the file written for the second stays in the folder.
  const struct {
    const char* name;
    bool with_translations;
    std::set<std::string> installed;
    lines expected;
  } cases[] = {
      {"all three", false, {},
       {"status 0", "status 1", "status 3", "status 5", "status 6", "status 6 3", "progress 2 33",
        "plugin_data c.so", "progress 2 66", "plugin_data b.so", "progress 2 100", "plugin_data a.so", "status 8"}},
      {"one already installed, with translations", true, {"b.so"},
       {"status 0", "status 1", "status 3", "status 5", "progress 1 0", "progress 1 100", "status 7",
        "translations_data " + std::to_string(packet.size()), "status 6", "status 6 3", "progress 2 33",
        "plugin_data c.so", "progress 2 100", "plugin_data a.so", "status 8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.with_translations) qor_test::write_file(programs.file("translations"), packet);
    vopa::refc_obj<recording_client> caller = client();
    caller->installed = c.installed;
    std::string reason;
    EXPECT_EQ(run(caller, reason), c.expected);
    EXPECT_EQ(reason, "nothing else to do");
    for (const char* name : {"a.so", "c.so"}) EXPECT_EQ(caller->plugins[name], std::string(name) + "!!!");
    // `count` looks without inserting, whereas the [] above would add an empty entry for a missing
    // name.
    EXPECT_EQ(caller->plugins.count("b.so"), c.installed.count("b.so") ? 0u : 1u);
  }
}

TEST_F(UpgradeClient, NoProgramQueryOrNoRelaySkipsOrStops) {
  vopa::refc_obj<recording_client> caller = client();
  caller->program_ask.clear();
  caller->translations_ask.clear();
  std::string reason;
  // With both queries empty, statuses 3 and 5 are missing: the run goes from the connection
  // straight to the plug-ins.
  EXPECT_EQ(run(caller, reason), (lines{"status 0", "status 1", "status 6", "status 6 0", "status 8"}));
  EXPECT_EQ(reason, "nothing else to do");

  vopa::refc_obj<recording_client> lost = client();
  // The client and the port have to be taken while the relay still exists; after the reset nothing
  // listens on that port.
  const int port = relay->port();
  relay.reset();
  lost->options["httpt_port"] = std::to_string(port);
  lost->options["connect_timeout"] = "1";
  EXPECT_EQ(run(lost, reason), (lines{"status 0", "status 1", "status 8"}));
  EXPECT_EQ(reason, "cannot connect");
}

TEST_F(UpgradeClient, FaultsOfTheServerStopTheRunWithTheirReason) {
  qor_test::write_file(programs.file("translations"), translations_packet("seq-3"));
  for (const char* name : {"a.so", "b.so"}) qor_test::write_file(plugins.file(name), std::string(name) + "!!!");
  // All the fault cases share this beginning, since there is no program file; `with` and
  // `plugins_then` add what differs.
  const lines to_translations{"status 0", "status 1", "status 3", "status 5"};
  const auto with = [&](lines tail) {
    lines all = to_translations;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const lines to_plugins = with({"progress 1 0", "progress 1 100", "status 7", "translations_data 75", "status 6"});
  const auto plugins_then = [&](lines tail) {
    lines all = to_plugins;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Starts from settings without faults and changes one, so that each case plays a single fault.
  const auto faults = [](const std::function<void(standin::upgrade_faults&)>& set) {
    standin::upgrade_faults f;
    set(f);
    return f;
  };
  // For the 75 bytes of translations, the first case announces 74 and stops before any progress;
  // the second announces 76, and 75 of 76 is 98 percent. The two plug-ins have 7 bytes each, so
  // one is 50 percent, and an error after its last byte takes the progress back to 0. The name
  // with a NUL needs its length of 5, as a string made from the literal alone would end after "a".
  const struct {
    const char* name;
    standin::upgrade_faults faults;
    lines expected;
    std::string reason;
  } cases[] = {
      {"translations longer than announced", faults([](auto& f) { f.translations_size_error = -1; }),
       with({"progress 1 0", "status 8"}), "invalid translation size"},
      {"translations shorter than announced", faults([](auto& f) { f.translations_size_error = 1; }),
       with({"progress 1 0", "progress 1 98", "status 8"}), "invalid translation size"},
      {"the translations channel failing while asked",
       faults([](auto& f) { f.translations_channel_error = "translations gone"; }), with({"status 8"}),
       "translations gone"},
      {"a plug-in longer than listed", faults([](auto& f) { f.plugins_overrun = 1; }),
       plugins_then({"status 6 2", "status 8"}), "invalid plugin size"},
      {"a plug-in failed after all its bytes", faults([](auto& f) { f.plugins_error_after_all = true; }),
       plugins_then({"status 6 2", "progress 2 50", "progress 2 0", "status 8"}), "invalid plugin size"},
      {"a file name with a slash", faults([](auto& f) { f.plugins_first_file_name = "x/a.so"; }),
       plugins_then({"status 6 2", "status 8"}), "invalid plugin file name"},
      {"a file name going up", faults([](auto& f) { f.plugins_first_file_name = "..a.so"; }),
       plugins_then({"status 6 2", "status 8"}), "invalid plugin file name"},
      {"a file name with a NUL", faults([](auto& f) { f.plugins_first_file_name = std::string("a\0.so", 5); }),
       plugins_then({"status 6 2", "status 8"}), "invalid plugin file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Before `client`, which reads the port of the relay that plays this fault.
    restart(c.faults);
    vopa::refc_obj<recording_client> caller = client();
    std::string reason;
    EXPECT_EQ(run(caller, reason), c.expected);
    EXPECT_EQ(reason, c.reason);
    // Holds for the faults in the middle of a plug-in too: bytes that were received are not handed
    // on before the plug-in is complete.
    EXPECT_TRUE(caller->plugins.empty());
  }
}

// The relative clock runs with the real one until the test moves it on.
std::atomic<long long> clock_offset{0};
long long driven_clock() {
  timespec ts;
  vopa::clock_monotonic(ts);
  // Milliseconds of the real monotonic clock plus the offset. The offset is atomic because the run
  // may read the clock on another thread while the test moves it.
  return vopa::get_ms_from_ns(vopa::get_ns(ts)) + clock_offset.load();
}

TEST_F(UpgradeClient, ARunThatHearsNothingStopsAfterAMinute) {
  restart([] {
    standin::upgrade_faults f;
    // The relay takes the translations request and does not answer, so the run stays at "status 5"
    // with nothing to hear.
    f.translations_silent = true;
    return f;
  }());
  vopa::refc_obj<recording_client> caller = client();
  caller->program_ask.clear();
  // Set before the start, so that the whole run is measured by one clock.
  vopa::x_relative_time = &driven_clock;
  // Does by hand what `run` does, because the clock has to be moved between the start and the end
  // of the run.
  log_capture logs;
  vopa::start_upgrade_client(vopa::refc_obj<vopa::i_upgrade_client>(caller));
  // The clock may move only once the run waits for the translations; earlier, the jump would fall
  // into the connecting.
  EXPECT_TRUE(qor_test::wait_until([&] {
    const lines got = caller->reports();
    return !got.empty() && got.back() == "status 5";
  }, std::chrono::seconds(30)));
  clock_offset += 59000;
  EXPECT_EQ(caller->finished_count(), 0);
  // 59 seconds must not end the run; these 2 make it 61 and take it past the minute, without the
  // test waiting that long.
  clock_offset += 2000;
  EXPECT_TRUE(caller->wait_finished());
  // Takes the hook out again, so that later tests do not run on a clock that is 61 seconds ahead.
  vopa::x_relative_time = nullptr;
  EXPECT_EQ(caller->reports(), (lines{"status 0", "status 1", "status 5", "status 8"}));
  EXPECT_EQ(logs.matching("upgrade: broken timed out").size(), 1u);
}

}  // namespace
