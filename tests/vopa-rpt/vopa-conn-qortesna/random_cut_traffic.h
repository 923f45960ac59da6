#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/big_lock.h"
#include "text/time_text.h"
#include "vopa-conn-qortesna/paired_safe_channels.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

// The seeded traffic of the random-cut tests and the invariants they check
// once the cuts are over, for any pair of reliable channels however they are
// joined (a cutting pipe in process, the relay stand-in):
//  - per sub-channel, delivered equals sent, byte for byte and in order;
//  - after quiescence both ends' `sent` records are empty;
//  - each end's `rcount` equals the peer's `sent_count`;
//  - no payload is left queued.
// The pair itself counts a status "invalid_reconnect" (and the other faults
// no end of such a pair should see) as a problem.
namespace vopa_test::random_cut {

constexpr int desk = paired_safe_channels::desk;
constexpr int client = paired_safe_channels::client;
constexpr int sub_channels[] = {-1, 3, 7, 12};
constexpr int random_size = -1;
constexpr int sizes[] = {0, 1, 1023, 1024, 1025, 2048, 5000, random_size};

// The wall clock of the acknowledgement rule, moved by the test alone; hook
// it with wall_clock_hook.
inline std::atomic<long long>& wall_ms() {
  static std::atomic<long long> ms{1'700'000'000'000LL};
  return ms;
}

// riro::get_ms_time reads wall_ms() while this lives.
class wall_clock_hook {
 public:
  wall_clock_hook() : m_saved(riro::x_get_ms_time) {
    riro::x_get_ms_time = [] { return wall_ms().load(); };
  }
  ~wall_clock_hook() { riro::x_get_ms_time = m_saved; }
  wall_clock_hook(const wall_clock_hook&) = delete;
  wall_clock_hook& operator=(const wall_clock_hook&) = delete;

 private:
  long long (*m_saved)();
};

// The payload `seq` of a sub-channel: its sub-channel, sequence number and
// sender in front, then a seeded body, all cut to `size` (so the empty
// payload is empty).
inline std::string payload_for(std::uint32_t seed, int from, int sub_channel, int seq, int size) {
  std::string p;
  for (int v : {sub_channel, seq, from})
    for (int i = 0; i < 4; ++i)
      p += static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xff);
  std::mt19937 body(seed * 2654435761u ^ static_cast<std::uint32_t>(from << 24) ^
                    static_cast<std::uint32_t>((sub_channel & 0xff) << 16) ^
                    static_cast<std::uint32_t>(seq));
  while (static_cast<int>(p.size()) < size) p += static_cast<char>(body());
  p.resize(static_cast<std::size_t>(size));
  return p;
}

// What a delivered payload says it is, for failure messages.
inline std::string describe(const std::string& p) {
  if (p.size() < 12) return "payload of " + std::to_string(p.size()) + " bytes";
  auto word = [&](int at) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<unsigned>(static_cast<unsigned char>(p[at + i])) << (8 * i);
    return static_cast<int>(v);
  };
  return "payload seq " + std::to_string(word(4)) + " of " + std::to_string(p.size()) + " bytes";
}

struct item {
  int sub_channel;
  std::string payload;
};

// One end's traffic: 3 to 6 payloads on each sub-channel, their sizes from
// `sizes`, mixed across sub-channels in seeded order with each
// sub-channel's own order kept. Draws from `plan`.
inline std::vector<item> plan_traffic(std::mt19937& plan, std::uint32_t seed, int side) {
  std::map<int, std::vector<item>> by_sub;
  std::size_t total = 0;
  for (int sub : sub_channels) {
    const int count = 3 + static_cast<int>(plan() % 4);
    for (int seq = 0; seq < count; ++seq, ++total) {
      int size = sizes[plan() % std::size(sizes)];
      if (size == random_size) size = static_cast<int>(plan() % 3000);
      by_sub[sub].push_back({sub, payload_for(seed, side, sub, seq, size)});
    }
  }
  std::map<int, std::size_t> next;
  std::vector<item> out;
  while (out.size() < total) {
    auto it = by_sub.begin();
    std::advance(it, plan() % by_sub.size());
    if (next[it->first] < it->second.size()) out.push_back(it->second[next[it->first]++]);
  }
  return out;
}

// Sends one end's traffic in bursts with short seeded gaps, so that cuts and
// reconnects fall between sends too.
inline void send_paced(paired_safe_channels& pair, std::uint32_t seed, int side,
                       const std::vector<item>& traffic) {
  std::mt19937 pace(seed * 31u + static_cast<std::uint32_t>(side));
  for (std::size_t i = 0; i < traffic.size();) {
    for (int burst = 1 + static_cast<int>(pace() % 6); burst > 0 && i < traffic.size();
         --burst, ++i)
      pair.send(side, traffic[i].sub_channel, traffic[i].payload);
    std::this_thread::sleep_for(std::chrono::microseconds(pace() % 1500));
  }
}

// Delivered equals sent per sub-channel; with `prefix`, delivered may stop
// short (the end stopped), but nothing out of order, twice or after a gap.
inline void compare(paired_safe_channels& pair, int from, bool prefix,
                    std::vector<std::string>& out) {
  pair.read([&](const paired_safe_channels::record& r) {
    const int to = 1 - from;
    for (int sub : sub_channels) {
      const auto s = r.sent[from].find(sub), g = r.received[to].find(sub);
      const std::vector<std::string> none;
      const std::vector<std::string>& sent = s == r.sent[from].end() ? none : s->second;
      const std::vector<std::string>& got = g == r.received[to].end() ? none : g->second;
      const std::size_t common = std::min(sent.size(), got.size());
      std::size_t i = 0;
      while (i < common && sent[i] == got[i]) ++i;
      std::ostringstream m;
      m << paired_safe_channels::name(from) << " -> " << paired_safe_channels::name(to) << " on "
        << sub << ": ";
      if (i < common) {
        m << "item " << i << " is " << describe(got[i]) << ", sent " << describe(sent[i]);
        out.push_back(m.str());
      } else if (got.size() > sent.size()) {
        m << got.size() - sent.size() << " more delivered than sent";
        out.push_back(m.str());
      } else if (got.size() < sent.size() && !prefix) {
        m << "delivered " << got.size() << " of " << sent.size() << ", next missing is "
          << describe(sent[got.size()]);
        out.push_back(m.str());
      }
    }
    return 0;
  });
}

// Once both ends have sent everything: waits for every delivery, has every
// record acknowledged (a packet that arrives 3 s after the last
// acknowledgement, on the hooked clock, makes the receiver acknowledge at
// once), then checks the invariants. Adds what went wrong to `out`.
inline void settle_and_check(paired_safe_channels& pair, std::uint32_t seed,
                             std::vector<std::string>& out,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  using counters = vopa::rptSafeChannel::counters;
  if (!pair.wait([](const paired_safe_channels::record& r) { return r.all_delivered(); }, false,
                 limit))
    out.push_back("not everything was delivered");
  // The receiver checks whether an acknowledgement is due after it
  // delivered, under the big lock, so the clock moves only once the last
  // such check is done. A cut among these last packets leaves some
  // unacknowledged again (a resume right before a packet arrives makes it
  // count as not late): another round then.
  for (int round = 0; out.empty(); ++round) {
    { vopa::big_lock_guard after_last_check; }
    wall_ms() += 3001;
    for (int side : {desk, client})
      pair.send(side, 3, payload_for(seed, side, 3, 1000 + round, 40));
    if (!pair.wait([](const paired_safe_channels::record& r) { return r.all_delivered(); }, false,
                   limit))
      out.push_back("the last packets were not delivered");
    const bool acknowledged = pair.wait_counters(
        [](const counters& d, const counters& c) {
          return d.sent_records == 0 && c.sent_records == 0;
        },
        std::chrono::seconds(3));
    if (acknowledged) break;
    if (round == 2) out.push_back("unacknowledged records left");
  }
  compare(pair, desk, false, out);
  compare(pair, client, false, out);
  const counters d = pair.channel(desk).current_counters();
  const counters c = pair.channel(client).current_counters();
  if (d.rcount != c.sent_count || c.rcount != d.sent_count)
    out.push_back("counts disagree: desk rcount " + std::to_string(d.rcount) +
                  " / client sent_count " + std::to_string(c.sent_count) + ", client rcount " +
                  std::to_string(c.rcount) + " / desk sent_count " + std::to_string(d.sent_count));
  if (d.queued_payloads != 0 || c.queued_payloads != 0) out.push_back("payloads still queued");
}

// Adds what explains a failure: the problems, the counts and the statuses
// of both ends.
inline void explain(paired_safe_channels& pair, std::vector<std::string>& out) {
  if (out.empty()) return;
  for (int side : {desk, client}) {
    const vopa::rptSafeChannel::counters n = pair.channel(side).current_counters();
    out.push_back(std::string(paired_safe_channels::name(side)) + " counts: rcount " +
                  std::to_string(n.rcount) + ", sent_count " + std::to_string(n.sent_count) +
                  ", records " + std::to_string(n.sent_records) + ", queued " +
                  std::to_string(n.queued_payloads));
  }
  pair.read([&](const paired_safe_channels::record& r) {
    out.insert(out.end(), r.problems.begin(), r.problems.end());
    for (int side : {desk, client}) {
      std::string line = std::string(paired_safe_channels::name(side)) + " statuses:";
      for (const std::string& t : r.statuses[side]) line += " " + t;
      out.push_back(line);
    }
    return 0;
  });
  for (const std::string& line : pair.link_report()) out.push_back(line);
}

}  // namespace vopa_test::random_cut
