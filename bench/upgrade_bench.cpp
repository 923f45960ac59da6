// An update check's program download against the plug-in download of the
// same bytes, both from the relay stand-in in this process over the same
// kind of connection (a fresh transport handle, plain channels on the
// multiplexer), each from connecting to the bytes in hand:
// - the program (8 MiB) in signed parts through vopa::start_upgrade_client
//   until program_data: the chunks' MD5s and the cache files written
//   (the cache emptied before each run, outside the timing), the SHA-512
//   and the RSA check against the grid's key_ss;
// - the same 8 MiB as a plug-in on "PLUGINS2", driven directly with the
//   protocol's own reader and a sink that gathers the pieces.
// The stand-in serves the signed packet as made once beforehand, so its
// signing is not part of the measure. The ratio is printed at the end, and
// beside it the least the checks could cost: the plug-in download plus the
// MD5s and the SHA-512 of the same bytes computed alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "crypto/digest.h"
#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "handle/autotransport_fill_from_options.h"
#include "handle/autotransport_options.h"
#include "handle/autotransport_traffic.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "ratio_reporter.h"
#include "relay/plugins_channel.h"
#include "relay/upgrade_client.h"
#include "settings/config_store.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "support/relay_test_state.h"
#include "tools/relay/plugins_list_service.h"
#include "tools/relay/program_signing.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/relay_state.h"
#include "tools/relay/upgrade_services.h"
#include "transport_harness.h"

namespace {

constexpr std::size_t program_bytes = 8 << 20;

void discard_line(const char*, unsigned long) {}
// With UPGRADE_BENCH_LOG set, the log lines go to standard error instead,
// each after the microseconds since the start.
void print_line(const char* line, unsigned long length) {
  static const auto start = std::chrono::steady_clock::now();
  const auto since = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%10lld ", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
  std::fwrite(line, 1, length, stderr);
  std::fputc('\n', stderr);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
  return bytes;
}

// The stand-in with the program (in signed parts, by the test state's
// signing key) and the same file as the plug-in "program.bin"; settings of
// its own, in which the grid trusts that key.
struct relay_world {
  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
  std::string programs = dirs.beside("programs");
  std::string plugins = dirs.beside("plugins");
  std::string cache = dirs.beside("cache");
  std::string file = patterned(program_bytes);
  std::unique_ptr<standin::relay_standin> relay;

  relay_world() {
    std::filesystem::create_directories(programs);
    std::filesystem::create_directories(plugins);
    const std::string key = read_whole(qor_test::relay_test_state() + "/" + standin::program_signing_key_file);
    write_whole(programs + "/program", standin::signed_program(file, {}, key));
    write_whole(plugins + "/program.bin", file);
    riro::set_config_string_ex(riro::CurrentUser, "Grid\\standin\\key_ss", standin::key_ss_blob_of(key),
                               riro::Persistent);
    standin::relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    standin::mux_settings mux;
    standin::add_upgrade_services(mux.services, plugins, programs);
    made.mux = mux;
    made.keep_requests = false;
    relay = std::make_unique<standin::relay_standin>(made);
  }
  std::map<std::string, std::string> client_options() const {
    return {{"connect", "127.0.0.1"},
            {"httpt_port", std::to_string(relay->port())},
            {"force", "direct"},
            {"ignore_transports", ""}};
  }
};

relay_world& world() {
  static relay_world* w = new relay_world;  // lives until the process ends
  return *w;
}

// One update check that wants the program only: program_data ends it.
class program_client : public vopa::i_upgrade_client {
 public:
  void status(upgrade_status s, const std::string&) override {
    if (s != finished) return;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_finished = true;
    m_changed.notify_all();
  }
  void progress(upgrade_group, unsigned) override {}
  std::map<std::string, std::string> connect_options() override { return world().client_options(); }
  std::map<std::string, std::string> program_query() override { return {{"my_md5", ""}, {"version", "1"}}; }
  std::string cache_folder() override { return world().cache; }
  bool program_data(const vopa::netbuf& program) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_program_size = program.size();
    return false;
  }
  std::map<std::string, std::string> translations_query() override { return {}; }
  void translations_data(const vopa::netbuf&) override {}
  std::map<std::string, std::string> plugins_query() override { return {}; }
  bool plugin_installed(const std::string&) override { return true; }
  void plugin_data(const std::string&, const vopa::netbuf&) override {}
  std::string language() override { return ""; }
  std::string country() override { return ""; }

  // The size handed to program_data; -1 when the run did not end in time.
  long long wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_finished; })) return -1;
    return m_program_size;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_finished = false;
  long long m_program_size = 0;
};

void BM_SignedProgramDownload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(world().cache, ignored);
    std::filesystem::create_directories(world().cache);
    vopa::refc_obj<program_client> client(new program_client);
    state.ResumeTiming();
    vopa::start_upgrade_client(vopa::refc_obj<vopa::i_upgrade_client>(client));
    if (client->wait() != static_cast<long long>(program_bytes)) {
      state.SkipWithError("the program was not handed on");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * program_bytes));
}

// The plug-in's pieces gathered until "complete" (or "error").
class gathering_sink : public vopa::plugins {
 public:
  void pkt(unsigned long long, const vopa::netbuf& bytes) override { m_bytes.append(bytes); }
  void complete(unsigned long long) override { end(true); }
  void error(unsigned long long, const std::string&) override { end(false); }

  static void received(void* user, long long, void* buffer) {
    vopa::netbuf packet(buffer, true);
    try {
      vopa::plugins::received(packet, static_cast<gathering_sink*>(user));
    } catch (const std::exception&) {
      static_cast<gathering_sink*>(user)->end(false);
    }
  }
  static void broken(void* user) { static_cast<gathering_sink*>(user)->end(false); }
  static void ignore(void*) {}
  static void ignore_channel(void*, long long) {}
  static void ignore_error(void*, long long, const char*) {}
  static void ignore_pong(void*, void*) {}

  // The bytes gathered; -1 when the download failed or did not end in time.
  long long wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_ended; }) || !m_ok) return -1;
    return m_bytes.size();
  }

 private:
  void end(bool ok) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended) return;
    m_ended = true;
    m_ok = ok;
    m_changed.notify_all();
  }
  vopa::netbuf m_bytes;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_ended = false;
  bool m_ok = false;
};

void BM_PluginDownload(benchmark::State& state) {
  const std::string uniq = standin::plugin_uniq("program.bin");
  const std::map<std::string, std::string> options = world().client_options();
  for (auto _ : state) {
    gathering_sink sink;
    autotransport* handle = autotransport_new();
    autotransport_fill_from_options(handle, options);
    const long long channel =
        autotransport_connect(handle, -1, &sink, &gathering_sink::received, &gathering_sink::broken,
                              &gathering_sink::ignore, &gathering_sink::ignore_channel,
                              &gathering_sink::ignore_error, &gathering_sink::ignore_pong)
            ? autotransport_open_channel(handle, vopa::plugins::proto().c_str())
            : -1;
    vopa::netbuf request = vopa::plugins::download(1, uniq, 0);
    const bool sent = channel > 0 && autotransport_send(handle, channel, request.get_ptr()) == 1;
    const long long got = sent ? sink.wait() : -1;
    autotransport_disconnect(handle);
    autotransport_delete(handle);
    if (got != static_cast<long long>(program_bytes)) {
      state.SkipWithError("the plug-in did not come");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * program_bytes));
}

// What the checks cannot do without: the MD5 of each 64 KiB chunk (its
// cache name) and the SHA-512 of the whole file (what the signature signs).
void BM_ChecksAlone(benchmark::State& state) {
  const vopa::netbuf file = vopa::netbuf::from_string(world().file);
  constexpr int chunk = 64 * 1024;
  for (auto _ : state) {
    for (int at = 0; at < file.size(); at += chunk)
      benchmark::DoNotOptimize(vopa::get_md5(vopa::netbuf(file, at, std::min(chunk, file.size() - at))));
    riro::sha512 sha;
    sha.update(file);
    benchmark::DoNotOptimize(sha.finish());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * program_bytes));
}

BENCHMARK(BM_SignedProgramDownload)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginDownload)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChecksAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  start_socket_layer();
  vopa::errlog::set_logline_callback_all(std::getenv("UPGRADE_BENCH_LOG") ? &print_line : &discard_line);
  world();

  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"8 MiB signed program / plug-in download", "BM_SignedProgramDownload", "BM_PluginDownload",
       ratio_reporter::by_time, 1.3},
  });
  const std::map<std::string, double>& times = reporter.times();
  if (times.count("BM_PluginDownload") && times.count("BM_ChecksAlone"))
    std::printf("%-40s %-10s %8.3f\n", "least for the checks: (plug-in + MD5s and SHA-512) / plug-in", "time",
                (times.at("BM_PluginDownload") + times.at("BM_ChecksAlone")) / times.at("BM_PluginDownload"));
  benchmark::Shutdown();
  return 0;
}
