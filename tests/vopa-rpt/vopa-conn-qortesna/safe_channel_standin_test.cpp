// Two real reliable channels, desk and client, through the relay stand-in
// as a process, each framed channel over the peers' own TLS over a "QORT2"
// session channel of a named-service connection, one side through squid.
// The desk logs in and makes the session (calls 33 and 56), the client
// resolves it and announces itself (51 and 57); every fresh framed channel
// comes over a new connection, on which the desk continues the session (55)
// and the client resolves it by its id and key, as after a break. The
// stand-in cuts a connection after a seeded number of relayed bytes, or
// drops one side, again and again while both send on four sub-channels;
// whatever the cuts, each sub-channel must deliver exactly what was sent, in
// order, and the ends must agree on their counts.
//
// QOR_STANDIN_CUT_SEEDS sets how many seeds run, from 1 or from
// QOR_STANDIN_CUT_SEED (which alone runs just that seed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "mux/mux_test_support.h"
#include "net/socket_test_support.h"
#include "netbuf/netbuf.h"
#include "rpc/rpc_wrapper_sink.h"
#include "runtime/object.h"
#include "runtime/scheduler.h"
#include "support/proxy_fixture.h"
#include "tests/tools/relay/session_test_peer.h"
#include "tests/tools/relay/standin_process.h"
#include "tls/rpt_xyssl.h"
#include "tls/tls_pair.h"
#include "transport/auto_transport.h"
#include "transport/transport_test_support.h"
#include "vopa-conn-qortesna/paired_safe_channels.h"
#include "vopa-conn-qortesna/random_cut_traffic.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace {

using namespace std::chrono_literals;
using relay_test::standin_process;
using vopa_test::paired_safe_channels;
namespace wire = relay_test::wire;
namespace random_cut = vopa_test::random_cut;
constexpr int desk = paired_safe_channels::desk;
constexpr int client = paired_safe_channels::client;

class quiet_rpc_sink : public vopa::rpcWrapperSink {
 public:
  void func(const vopa::netbuf&, vopa::object<reply>) override {}
  void broken() override {}
  void pinged() override {}
};

// Both sides' framed channels as the session layer makes them: a new
// named-service connection (the given side through squid), the side's
// control calls, "QORT2" with the peers' TLS on it (the desk is the TLS
// server) and the framed channel on that. A connection that fails before its
// session channel is open is a break the owner retries; a relay that answers
// a call wrongly is a problem.
class standin_link {
 public:
  standin_link(int relay_port, std::string proxy_address, int proxied_side)
      : m_port(relay_port), m_proxy(std::move(proxy_address)), m_proxied(proxied_side) {}

  ~standin_link() { disconnect_all(); }

  vopa::object<vopa::rptChannel> framed_channel(int side, vopa::object<vopa::rptChannelSink> sink) {
    vopa::object<vopa::rptSRMux> services(new vopa::rptSRMux({}));
    vopa::object<vopa::rptSRMux> earlier;
    std::unique_ptr<vopa::AutoTransport> selection;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      earlier = m_current[side];
      m_current[side] = services;
      m_all.push_back(services);
      m_memories.emplace_back();
      transport_test::options_map options{{"connect", "127.0.0.1:" + std::to_string(m_port)},
                                          {"force", side == m_proxied ? "https-proxy" : "direct"},
                                          {"original", "relay.test"}};
      if (side == m_proxied) options["http_proxy"] = m_proxy;
      selection = std::make_unique<vopa::AutoTransport>(transport_test::isolated(options),
                                                        m_memories.back());
    }
    // The earlier connection of this side goes, as the session drops its
    // relay objects before each attempt.
    if (earlier) earlier->disconnect();
    if (!services->start_and_wait(10, vopa::scheduler_pool(), *selection, m_rpc_sink, false,
                                  "relay.test", "127.0.0.1", "", ""))
      throw vopa::repeat_connect();
    role_calls(side, *services);
    vopa::object<vopa::rptChannel> framed(new vopa::rptChannel(sink));
    vopa::object<vopa::rptXYSSL> tls(new vopa::rptXYSSL(
        framed, side == desk ? tls_test::server_context() : tls_test::client_context(),
        side == desk));
    vopa::object<rptTransport> session;
    try {
      session = services->get_session_transport(tls);
    } catch (const vopa::exception&) {
      throw vopa::repeat_connect();  // the connection went meanwhile
    }
    tls->start(session);
    framed->start(tls);
    return framed;
  }

  // The session made by the desk; none before.
  std::optional<relay_test::session_made> session() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session;
  }
  std::vector<std::string> problems() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problems;
  }
  int connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_all.size());
  }

  void disconnect_all() {
    std::vector<vopa::object<vopa::rptSRMux>> all;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      all = m_all;
      m_current[desk].reset();
      m_current[client].reset();
    }
    for (const auto& services : all) services->disconnect();
  }

 private:
  // One control call's reply; a break on the way is one the owner retries.
  static std::string call(vopa::rptSRMux& services, const std::string& payload) {
    const vopa::object<vopa::rpcWrapper> rpc = services.rpc();
    if (!rpc) throw vopa::repeat_connect();
    long timeout = 20;
    try {
      return rpc->call(vopa::netbuf::from_string(payload), &timeout).to_string();
    } catch (const vopa::exception&) {
      throw vopa::repeat_connect();
    }
  }

  void expect(bool ok, const std::string& what) {
    if (ok) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_problems.push_back(what);
    throw vopa::exception(what);  // the end reports connect_failed
  }

  void role_calls(int side, vopa::rptSRMux& services) {
    if (side == desk) {
      const std::optional<relay_test::session_made> known = session();
      if (known) {
        const std::string reply = call(
            services, wire::call(55, wire::number(0) + wire::text(known->desk_key) +
                                         wire::text(known->sid)));
        expect(reply == wire::done(), "co_continue2 refused");
        return;
      }
      expect(call(services, wire::call(33, wire::text("operator") + wire::text("password"))) ==
                 wire::done(),
             "co_login_plaintext refused");
      const relay_test::session_made made =
          relay_test::read_created(call(services, wire::call(56)));
      std::lock_guard<std::mutex> lock(m_mutex);
      m_session = made;
      m_session_made.notify_all();
      return;
    }
    relay_test::session_made made;
    bool first = false;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_session_made.wait_for(lock, 20s, [&] { return m_session.has_value(); }))
        throw vopa::repeat_connect();
      made = *m_session;
      first = !m_client_joined;
    }
    // The first time by the code, later by the id and key it resolved to.
    const std::string resolved = call(
        services, wire::call(51, first ? wire::text(made.code) + wire::text("") + wire::text("")
                                       : wire::text("") + wire::text(made.sid) +
                                             wire::text(made.key)));
    const std::string status = wire::number(3);
    expect(resolved.size() >= status.size() &&
               resolved.compare(resolved.size() - status.size(), status.size(), status) == 0,
           "co_resolve_session2 refused");
    expect(call(services, wire::call(57, wire::text("") + wire::text(made.sid) +
                                             wire::text(made.key))) ==
               wire::results(wire::text("")),
           "co_i_am_client3 refused");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_client_joined = true;
  }

  const int m_port;
  const std::string m_proxy;
  const int m_proxied;
  vopa::object<quiet_rpc_sink> m_rpc_sink{new quiet_rpc_sink};

  mutable std::mutex m_mutex;
  std::condition_variable m_session_made;
  std::optional<relay_test::session_made> m_session;
  bool m_client_joined = false;
  vopa::object<vopa::rptSRMux> m_current[2];
  std::vector<vopa::object<vopa::rptSRMux>> m_all;
  std::deque<std::string> m_memories;  // each selection's last success
  std::vector<std::string> m_problems;
};

// What the stand-in does to one pairing of the session.
struct disruption {
  enum kind_t { cut, drop } kind = cut;
  int side = desk;
  std::uint64_t bytes = 0;  // cut: relayed bytes before the connection closes
  int deliveries = 0;       // drop: payloads delivered on this pairing first
};

std::string describe(const disruption& d) {
  const std::string side = paired_safe_channels::name(d.side);
  if (d.kind == disruption::drop)
    return "drop " + side + " after " + std::to_string(d.deliveries) + " deliveries";
  return "cut " + side + " after " + std::to_string(d.bytes) + " bytes";
}

// One seed: the traffic, the disruptions, the pair and the link.
class standin_run {
 public:
  standin_run(std::uint32_t seed, const std::string& proxy_address)
      : m_seed(seed), m_plan(seed), m_delays(seed ^ 0x5bd1e995u) {
    const int count = 2 + static_cast<int>(m_plan() % 3);
    for (int i = 0; i < count; ++i) {
      disruption d;
      d.kind = m_plan() % 3 == 0 ? disruption::drop : disruption::cut;
      d.side = static_cast<int>(m_plan() % 2);
      static const std::uint32_t ranges[] = {600, 8000, 60000};
      d.bytes = m_plan() % ranges[m_plan() % 3];
      d.deliveries = static_cast<int>(m_plan() % 12);
      m_disruptions.push_back(d);
    }
    m_one_byte_frames = m_plan() % 3 == 0;
    for (int side : {desk, client})
      m_traffic[side] = random_cut::plan_traffic(m_plan, seed, side);
    m_relay = std::make_unique<standin_process>(QOR_RELAY_PROGRAM);
    m_link = std::make_unique<standin_link>(m_relay->port(), proxy_address,
                                            static_cast<int>(seed % 2));
    paired_safe_channels::options o;
    o.reconnect_delay_ms = [this](int) { return static_cast<int>(m_delays() % 51); };
    o.framed_channel = [this](int side, vopa::object<vopa::rptChannelSink> sink) {
      return m_link->framed_channel(side, sink);
    };
    m_pair = std::make_unique<paired_safe_channels>(std::move(o));
  }

  ~standin_run() {
    m_quiet = true;
    for (auto& t : m_senders)
      if (t.joinable()) t.join();
    if (m_cutter.joinable()) m_cutter.join();
    m_pair.reset();
    m_link.reset();
    m_relay.reset();
  }

  std::string summary() const {
    std::ostringstream s;
    s << "seed " << m_seed << ", " << paired_safe_channels::name(static_cast<int>(m_seed % 2))
      << " through squid" << (m_one_byte_frames ? ", one-byte frames at first" : "") << ":";
    for (const disruption& d : m_disruptions) s << " " << describe(d) << ";";
    return s.str();
  }

  std::vector<std::string> run() {
    std::vector<std::string> out;
    m_pair->start();
    m_cutter = std::thread([this] { cutter(); });
    for (int side : {desk, client})
      m_senders[side] = std::thread(
          [this, side] { random_cut::send_paced(*m_pair, m_seed, side, m_traffic[side]); });
    for (auto& t : m_senders) t.join();
    // Everything sent: the disruptions still due may fall into the last
    // deliveries and acknowledgements, but no new ones start.
    // Each fresh channel is a new connection with its TLS handshakes and
    // control calls: generous limits for a busy machine.
    if (!m_pair->wait([](const paired_safe_channels::record& r) { return r.all_delivered(); },
                      false, 30s))
      out.push_back("not everything was delivered while the relay cut");
    m_quiet = true;
    m_cutter.join();
    random_cut::settle_and_check(*m_pair, m_seed, out, 30s);
    if (!m_pair->stop_both()) out.push_back("the ends did not both stop");
    for (const std::string& p : m_link->problems()) out.push_back("relay: " + p);
    random_cut::explain(*m_pair, out);
    if (!out.empty()) {
      out.push_back(std::to_string(m_link->connections()) + " connections made");
      for (const standin_process::event& e : m_relay->events())
        if (e.name != "rpc") out.push_back("relay " + e.line);
    }
    return out;
  }

 private:
  // Waits for each pairing in turn and disrupts it as planned.
  void cutter() {
    const auto quiet = [this] { return m_quiet.load(); };
    for (std::size_t i = 0; i < m_disruptions.size() && !m_quiet; ++i) {
      const std::optional<standin_process::event> paired = m_relay->wait_for(
          [](const standin_process::event& e) { return e.name == "paired"; },
          static_cast<int>(i) + 1, 20s, quiet);
      if (!paired) return;
      const std::string code = paired->field("code");
      const disruption& d = m_disruptions[i];
      const std::string end = paired->field(d.side == desk ? "desk" : "client");
      const std::string connection = end.substr(0, end.find(':'));
      if (i == 0 && m_one_byte_frames) {
        const std::string other = paired->field(d.side == desk ? "client" : "desk");
        m_relay->command("one-byte-frames " + other.substr(0, other.find(':')) + " on");
      }
      if (d.kind == disruption::cut) {
        m_relay->command("cut " + connection + " after " + std::to_string(d.bytes) + " bytes");
      } else {
        std::size_t at_pairing = 0;
        m_pair->read([&](const paired_safe_channels::record& r) {
          at_pairing = r.received_count[desk] + r.received_count[client];
          return 0;
        });
        m_pair->wait(
            [&](const paired_safe_channels::record& r) {
              return m_quiet ||
                     r.received_count[desk] + r.received_count[client] >=
                         at_pairing + static_cast<std::size_t>(d.deliveries) ||
                     r.all_delivered();
            },
            true, 2s);
        m_relay->command("drop " + code + " " + paired_safe_channels::name(d.side));
      }
    }
  }

  const std::uint32_t m_seed;
  std::mt19937 m_plan;
  std::mt19937 m_delays;  // drawn under the pair's lock
  std::vector<disruption> m_disruptions;
  bool m_one_byte_frames = false;
  std::vector<random_cut::item> m_traffic[2];
  std::unique_ptr<standin_process> m_relay;
  std::unique_ptr<standin_link> m_link;
  std::unique_ptr<paired_safe_channels> m_pair;
  std::thread m_senders[2];
  std::thread m_cutter;
  std::atomic<bool> m_quiet{false};
};

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class SafeChannelThroughStandin : public socket_test::socket_layer_test {
 protected:
  // The peers' TLS material is made once per process (openssl, seconds on
  // a busy machine): made here, it does not stall a seed's first channel.
  static void SetUpTestSuite() {
    tls_test::make_credentials();
    s_squid = std::make_unique<qor_test::proxy_server>();
  }
  static void TearDownTestSuite() { s_squid.reset(); }

  static std::unique_ptr<qor_test::proxy_server> s_squid;
  transport_test::no_environment_proxy m_environment;
  mux_test::mux_environment m_settings;
  random_cut::wall_clock_hook m_clock;
};

std::unique_ptr<qor_test::proxy_server> SafeChannelThroughStandin::s_squid;

TEST_F(SafeChannelThroughStandin, EverySubChannelDeliversExactlyWhatWasSentWhereverTheRelayCuts) {
  const int from = env_int("QOR_STANDIN_CUT_SEED", 0);
  const int count = env_int("QOR_STANDIN_CUT_SEEDS", from ? 1 : 6);
  const std::uint32_t first = from ? static_cast<std::uint32_t>(from) : 1u;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t seed = first + static_cast<std::uint32_t>(i);
    standin_run run(seed, s_squid->address());
    SCOPED_TRACE(run.summary());
    const std::vector<std::string> problems = run.run();
    std::string text;
    for (const std::string& p : problems) text += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << "seed " << seed
                                  << " (rerun alone with QOR_STANDIN_CUT_SEED=" << seed
                                  << "):" << text;
  }
}

}  // namespace
