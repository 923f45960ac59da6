// Two real reliable channels, desk and client, over real framed channels
// over cutting pipes: the connection between them is cut again and again at
// seeded places, and each end reconnects 0 to 50 ms after it heard "broken",
// while both send on four sub-channels. Whatever the cuts, each sub-channel
// must deliver exactly what was sent, in order, and the ends must agree on
// their counts.
//
// Each seed makes one plan (traffic, where the cuts fall, reconnect delays);
// the threads make the rest of the interleaving, so a seed names a plan, not
// a schedule. QOR_RANDOM_CUT_SEEDS sets how many seeds run, from 1 or from
// QOR_RANDOM_CUT_SEED (which alone runs just that seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "text/time_text.h"
#include "vopa-conn-qortesna/cutting_pipe.h"
#include "vopa-conn-qortesna/paired_safe_channels.h"
#include "vopa-conn-qortesna/random_cut_traffic.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace {

using vopa::netbuf;
using vopa::object;
using vopa::rptSafeChannel;
using vopa_test::cutting_pipe;
using place = cutting_pipe::place;
using steady = std::chrono::steady_clock;

using vopa_test::paired_safe_channels;
constexpr int desk = paired_safe_channels::desk;
constexpr int client = paired_safe_channels::client;
constexpr int control_sub_channel = paired_safe_channels::control_sub_channel;

// Where a seed aims its cuts. Pipes without an aim are cut at a seeded byte
// offset, or not at all once the seed's cuts are used up.
enum class aim_kind {
  random_offset,
  inside_init,         // before or inside the first "init" of one direction
  between_init_auth2,  // after the desk's "init", before its "auth2"
  after_auth2,         // right after an "auth2"
  mid_resend,          // inside a record sent again after a resume
  after_piece,         // right after a piece flagged "more follow"
  after_rcount,        // right after an acknowledgement
  stop_drain,          // inside a piece the stopping end sends while it drains
  kinds
};
const char* kind_name(aim_kind k) {
  static const char* const names[] = {
      "random offset", "before or inside init", "between init and auth2", "after auth2",
      "mid resend",    "after a flag-1 piece",  "after rcount",           "stop's drain"};
  return names[static_cast<int>(k)];
}

std::string command_of(const netbuf& message) {
  netbuf copy(message);
  std::string command;
  try {
    vopa::vopa_packet<std::string>::pop(copy, command);
  } catch (const vopa::exception&) {
    return std::string();  // not a control message of this protocol
  }
  return command;
}

// A piece flagged 1: its trailer is 01 01 02 01.
bool flagged_more(const netbuf& piece) {
  const std::string s = piece.to_string();
  return s.size() >= 4 && s.compare(s.size() - 4, 4, "\x01\x01\x02\x01", 4) == 0;
}

// One seed's whole run: the plan (traffic, where the cuts fall, reconnect
// delays), the two ends and the senders.
class seed_run {
 public:
  explicit seed_run(std::uint32_t seed)
      : m_seed(seed),
        m_plan(seed),
        m_delays(seed ^ 0x5bd1e995u),
        m_kind(static_cast<aim_kind>(seed % static_cast<std::uint32_t>(aim_kind::kinds))),
        m_cut_pipes(1 + static_cast<int>(m_plan() % 3)),
        m_aim_from(static_cast<int>(m_plan() % 2)),
        m_stopper(static_cast<int>(m_plan() % 2)) {
    for (int side : {desk, client})
      m_traffic[side] = vopa_test::random_cut::plan_traffic(m_plan, seed, side);
    paired_safe_channels::options o;
    o.pipe_options = [this](int index) { return pipe_options(index); };
    // Called under the pair's lock, one at a time.
    o.reconnect_delay_ms = [this](int) { return static_cast<int>(m_delays() % 51); };
    m_pair = std::make_unique<paired_safe_channels>(std::move(o));
  }

  ~seed_run() {
    for (auto& t : m_senders)
      if (t.joinable()) t.join();
    m_pair.reset();
  }

  // What went wrong; empty when every invariant held.
  std::vector<std::string> run();

  std::string summary() const {
    std::ostringstream s;
    s << "seed " << m_seed << " (" << kind_name(m_kind) << ", " << m_cut_pipes
      << " cut pipes); pipes made " << m_pair->pipe_count();
    return s.str();
  }

 private:
  using record = paired_safe_channels::record;

  using item = vopa_test::random_cut::item;

  // Per-pipe state of the aim predicate.
  struct aim_state {
    bool aimed = false;
    bool fired = false;
    int count = 0;
    int target = 1;
  };

  cutting_pipe::options pipe_options(int index) {
    std::mt19937 r(m_seed * 7919u + static_cast<std::uint32_t>(index));
    static const int chunks[] = {64, 1500, 8192};
    cutting_pipe::options o(r(), chunks[r() % 3]);
    // Up to a socket buffer's worth in flight, so that a cut can leave many
    // records to send again; or none until delivered.
    static const int windows[] = {0, 4096, 65536};
    o.window = windows[r() % 3];
    // The first pipes are cut (the stop's drain is aimed at on every pipe):
    // the very first one now and then at an offset, to leave records to
    // resend, the others at the seed's aim. A resend needs an earlier cut:
    // that seed's first pipe is always cut at an offset, and the next ones
    // at a resend.
    const bool drain = m_kind == aim_kind::stop_drain;
    const bool resend = m_kind == aim_kind::mid_resend;
    const bool cut = index < m_cut_pipes + (resend ? 1 : 0);
    bool offset = cut && (m_kind == aim_kind::random_offset || (index == 0 && r() % 2 == 0));
    if (resend) offset = index == 0;
    if (offset) {
      static const std::uint32_t ranges[] = {200, 5000, 80000};
      o.cut_after = resend ? 500 + r() % 20000 : r() % ranges[r() % 3];
    }
    if (m_kind == aim_kind::random_offset) return o;
    const bool aimed = drain || (cut && !offset);
    // Now and then the first "init" does not get through at all.
    if (m_kind == aim_kind::inside_init && aimed && r() % 3 == 0) o.cut_after = 0;
    {
      std::lock_guard<std::mutex> lock(m_aim_mutex);
      aim_state& a = m_aims[index];
      a.aimed = aimed;
      a.target = 1 + static_cast<int>(r() % 2);
    }
    // Every pipe is watched, so that records sent again are known as such.
    o.aim = [this, index](const cutting_pipe::frame& f) { return aim(index, f); };
    return o;
  }

  place aim(int pipe, const cutting_pipe::frame& f) {
    std::lock_guard<std::mutex> lock(m_aim_mutex);
    const bool data = f.sub_channel != control_sub_channel;
    bool resent = false;
    if (data && f.payload.size() >= 16)
      resent = !m_seen[f.from]
                    .insert(std::hash<std::string>()(std::to_string(f.sub_channel) + ":" +
                                                     f.payload.to_string()))
                    .second;
    aim_state& a = m_aims[pipe];
    if (!a.aimed || a.fired || m_drain_fired) return place::none;
    place p = place::none;
    switch (m_kind) {
      case aim_kind::inside_init:
        if (f.index == 0 && f.from == m_aim_from) p = place::inside;
        break;
      case aim_kind::between_init_auth2:
        if (f.index == 0 && f.from == desk) p = place::after;
        break;
      case aim_kind::after_auth2:
        if (!data && f.from == m_aim_from && command_of(f.payload) == "auth2") p = place::after;
        break;
      case aim_kind::mid_resend:
        if (resent && ++a.count == a.target) p = place::inside;
        break;
      case aim_kind::after_piece:
        if (data && flagged_more(f.payload) && ++a.count == a.target) p = place::after;
        break;
      case aim_kind::after_rcount:
        if (!data && command_of(f.payload) == "rcount" && ++a.count == a.target) p = place::after;
        break;
      case aim_kind::stop_drain:
        if (m_draining && data && f.from == m_stopper) {
          p = place::inside;
          m_drain_fired = true;
        }
        break;
      default:
        break;
    }
    if (p != place::none) a.fired = true;
    return p;
  }

  // One end's traffic; the stopping end of a drain seed stops after it.
  void sender(int side) {
    vopa_test::random_cut::send_paced(*m_pair, m_seed, side, m_traffic[side]);
    if (m_kind == aim_kind::stop_drain && side == m_stopper) {
      {
        std::lock_guard<std::mutex> lock(m_aim_mutex);
        m_draining = true;
      }
      m_stop_asked = steady::now();
      m_pair->channel(side).stop(5, false);
    }
  }

  void compare(int from, bool prefix, std::vector<std::string>& out) {
    vopa_test::random_cut::compare(*m_pair, from, prefix, out);
  }

  void stop_both(std::vector<std::string>& out) {
    if (!m_pair->stop_both()) out.push_back("the ends did not both stop");
  }

  void explain(std::vector<std::string>& out) { vopa_test::random_cut::explain(*m_pair, out); }

  const std::uint32_t m_seed;
  std::mt19937 m_plan;
  std::mt19937 m_delays;
  const aim_kind m_kind;
  const int m_cut_pipes;
  const int m_aim_from;
  const int m_stopper;
  std::vector<item> m_traffic[2];
  std::thread m_senders[2];
  steady::time_point m_stop_asked;

  std::mutex m_aim_mutex;
  std::map<int, aim_state> m_aims;
  std::set<std::size_t> m_seen[2];  // hashes of the data frames each end sent, over all pipes
  bool m_draining = false;
  bool m_drain_fired = false;

  std::unique_ptr<paired_safe_channels> m_pair;
};

std::vector<std::string> seed_run::run() {
  std::vector<std::string> out;
  m_pair->start();
  for (int side : {desk, client}) m_senders[side] = std::thread([this, side] { sender(side); });
  for (auto& t : m_senders) t.join();

  if (m_kind == aim_kind::stop_drain) {
    // The stopping end ends once its queues are empty, long before its
    // deadline; what it had handed over may be lost with its last framed
    // channel, but nothing arrives out of order, twice or after a gap.
    if (!m_pair->wait([&](const record& r) { return r.stopped[m_stopper]; }))
      out.push_back("the stopping end did not stop");
    if (steady::now() - m_stop_asked > std::chrono::seconds(4))
      out.push_back("the stop waited for its deadline instead of draining");
    compare(m_stopper, true, out);
    compare(1 - m_stopper, true, out);
    stop_both(out);
    explain(out);
    return out;
  }

  vopa_test::random_cut::settle_and_check(*m_pair, m_seed, out);
  stop_both(out);
  explain(out);
  return out;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class SafeChannelRandomCut : public testing::Test {
 private:
  vopa_test::random_cut::wall_clock_hook m_clock;
};

// Seeds run eight at a time, so their reconnect delays overlap; their work
// still meets under the one big lock. The seed counts keep the sanitizer
// trees under about 30 s on a busy machine; QOR_RANDOM_CUT_SEEDS runs more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int default_seeds = 128;
#else
constexpr int default_seeds = 200;
#endif

TEST_F(SafeChannelRandomCut, EverySubChannelDeliversExactlyWhatWasSentWhereverTheCutsFall) {
  const int from = env_int("QOR_RANDOM_CUT_SEED", 0);
  const int count = env_int("QOR_RANDOM_CUT_SEEDS", from ? 1 : default_seeds);
  const std::uint32_t first = from ? static_cast<std::uint32_t>(from) : 1u;
  std::atomic<int> next{0};
  std::mutex results_mutex;
  std::map<std::uint32_t, std::pair<std::string, std::vector<std::string>>> failures;
  const int workers = std::max(1, std::min(8, count));
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        const std::uint32_t seed = first + static_cast<std::uint32_t>(i);
        seed_run r(seed);
        std::vector<std::string> problems = r.run();
        if (problems.empty()) continue;
        std::lock_guard<std::mutex> lock(results_mutex);
        failures[seed] = {r.summary(), std::move(problems)};
      }
    });
  for (auto& t : pool) t.join();
  for (const auto& [seed, failure] : failures) {
    SCOPED_TRACE(failure.first);
    std::string text;
    for (const std::string& p : failure.second) text += "\n  " + p;
    ADD_FAILURE() << "seed " << seed << " (rerun alone with QOR_RANDOM_CUT_SEED=" << seed
                  << "):" << text;
  }
}

// Aimed cuts where the seeds above once found data lost. Each holds one
// direction of the first pipe at a chosen frame, cuts that pipe once the
// other end has got what it should, and expects the next pipe to resume
// both ends and deliver everything.
class SafeChannelAimedCut : public SafeChannelRandomCut {
 protected:
  // A pair whose first pipe holds frames from `from` at the first one
  // `chosen` picks; later pipes carry everything. Ends reconnect at once.
  static std::unique_ptr<paired_safe_channels> holding(
      int from, std::function<bool(const cutting_pipe::frame&)> chosen) {
    paired_safe_channels::options o;
    o.pipe_options = [from, chosen](int index) {
      cutting_pipe::options p(static_cast<std::uint32_t>(100 + index), 1500);
      if (index == 0)
        p.aim = [from, chosen, held = false](const cutting_pipe::frame& f) mutable {
          if (held || f.from != from || !chosen(f)) return place::none;
          held = true;
          return place::hold;
        };
      return p;
    };
    o.reconnect_delay_ms = [](int) { return 0; };
    return std::make_unique<paired_safe_channels>(std::move(o));
  }

  static bool resumed_twice(const paired_safe_channels::record& r) {
    return r.count_status(desk, "session_connect") >= 2 &&
           r.count_status(client, "session_connect") >= 2;
  }

  static std::string problems(paired_safe_channels& pair) {
    return pair.read([](const paired_safe_channels::record& r) {
      std::string text;
      for (const std::string& p : r.problems) text += "\n  " + p;
      for (int side : {desk, client}) {
        text += std::string("\n  ") + paired_safe_channels::name(side) + " statuses:";
        for (const std::string& t : r.statuses[side]) text += " " + t;
      }
      return text;
    });
  }
};

// First contact, cut after the desk has taken the client's "auth2" (which
// it accepts unchecked, since it reveals the secret) but before the client
// has got the desk's "auth2", which carries the secret. The client has not
// learnt the secret, so the desk must go on revealing it: otherwise every
// later resume fails its proof.
TEST_F(SafeChannelAimedCut, FirstContactCutBeforeTheSecretReachesTheClientStillResumes) {
  auto pair = holding(desk, [](const cutting_pipe::frame& f) {
    return f.sub_channel == control_sub_channel && command_of(f.payload) == "auth2";
  });
  pair->start();
  ASSERT_TRUE(pair->wait([](const paired_safe_channels::record& r) {
    return r.count_status(desk, "session_connect") == 1;
  })) << problems(*pair);
  pair->pipe(0)->cut();
  // The client's first resume is on the second pipe.
  ASSERT_TRUE(pair->wait([](const paired_safe_channels::record& r) {
    return r.count_status(desk, "session_connect") == 2 &&
           r.count_status(client, "session_connect") == 1 && r.all_delivered();
  })) << problems(*pair);
  // The next resume checks both proofs: the client has learnt the secret.
  pair->pipe(1)->cut();
  EXPECT_TRUE(pair->wait([](const paired_safe_channels::record& r) {
    return r.count_status(desk, "session_connect") == 3 &&
           r.count_status(client, "session_connect") == 2;
  })) << problems(*pair);
  EXPECT_TRUE(pair->stop_both());
}

// Cut while one end has received the other's first data and the other has
// received nothing: on the next pipe the end that received sees the peer's
// count 0 beside its own count above 0. Neither end restarted, so it must
// not take the peer for restarted and drop its queued and unacknowledged
// data.
TEST_F(SafeChannelAimedCut, AnEndThatHasReceivedNothingIsNotTakenForRestarted) {
  for (int held : {desk, client}) {
    SCOPED_TRACE(std::string("held: ") + paired_safe_channels::name(held));
    const int other = 1 - held;
    auto pair = holding(
        held, [](const cutting_pipe::frame& f) { return f.sub_channel != control_sub_channel; });
    pair->start();
    // `held`'s version waits in the pipe; the other end's has arrived.
    ASSERT_TRUE(pair->wait([&](const paired_safe_channels::record& r) {
      return r.received_count[held] == 1 && r.count_status(held, "session_connect") == 1;
    })) << problems(*pair);
    pair->send(held, 3, std::string("queued behind the held version"));
    pair->pipe(0)->cut();
    EXPECT_TRUE(pair->wait([&](const paired_safe_channels::record& r) {
      return resumed_twice(r) && r.received_count[other] == 2;
    })) << problems(*pair);
    pair->read([&](const paired_safe_channels::record& r) {
      const auto got = r.received[other];
      EXPECT_EQ(got.count(-1) ? got.at(-1) : std::vector<std::string>{},
                std::vector<std::string>{paired_safe_channels::version(held)});
      EXPECT_EQ(got.count(3) ? got.at(3) : std::vector<std::string>{},
                std::vector<std::string>{"queued behind the held version"});
      return 0;
    });
    EXPECT_TRUE(pair->stop_both());
  }
}

}  // namespace
