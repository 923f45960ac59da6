#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/cutting_pipe.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/rpt_safe_channel_sink.h"

namespace vopa_test {

// A desk and a client reliable channel (control sub-channel -2, session
// commands on -1) joined over cutting pipes as the relay joins a session's
// two sides: each end's factory makes a real framed channel on its end of
// the current pipe. An end that asks again while it holds that pipe's end,
// or after the pipe was cut, gets a new pipe (the latest connection wins:
// the old pipe is cut). Each pipe gets the options `pipe_options` gives for
// its index. With `framed_channel` set, the ends get their framed channels
// from it instead, joined however it joins them (no pipes are made).
//
// The owner's part is played as the session plays it: after "broken" (or
// "connect_failed") the end calls reconnect() once, `reconnect_delay_ms`
// later, from a thread of the pair; without that function the test
// reconnects itself. Everything the ends deliver and report is written
// down; what no end of this pair should ever see (a raw stream, a peer taken
// for restarted, "invalid_reconnect", "protocol_error", "connect_failed") is
// a problem.
class paired_safe_channels {
 public:
  static constexpr int desk = 0;
  static constexpr int client = 1;
  static constexpr int control_sub_channel = -2;
  static constexpr int start_sub_channel = -1;

  static const char* name(int side) { return side == desk ? "desk" : "client"; }
  // The initial packet of an end, the first thing it sends on -1.
  static std::string version(int side) { return std::string("version test ") + name(side); }

  struct options {
    std::function<cutting_pipe::options(int index)> pipe_options = [](int) {
      return cutting_pipe::options();
    };
    std::function<int(int side)> reconnect_delay_ms;
    // Makes and starts a framed channel for `side` with `sink` as its sink;
    // called on that end's reconnect thread without the big lock, and may
    // block or throw as a factory's get_channel does.
    std::function<vopa::object<vopa::rptChannel>(int side, vopa::object<vopa::rptChannelSink>)>
        framed_channel;
    // Keep every delivered payload; off, only counts are kept.
    bool record_payloads = true;
    // Called for each delivery, under the big lock, before it is written down.
    std::function<void(int side, int sub_channel, const vopa::netbuf&)> on_delivery;
    // The reliable channels' per-object timing.
    long long reconnect_pause_ms = 1;
    long long stop_check_ms = 1;
  };

  // What both ends sent, received and reported; read under the pair's lock
  // (wait, read).
  struct record {
    std::map<int, std::vector<std::string>> sent[2];      // by sender and sub-channel
    std::map<int, std::vector<std::string>> received[2];  // by receiver and sub-channel
    std::size_t sent_count[2] = {0, 0};
    std::size_t received_count[2] = {0, 0};
    std::vector<std::string> statuses[2];
    bool stopped[2] = {false, false};
    std::vector<std::string> problems;

    int count_status(int side, const std::string& text) const {
      int n = 0;
      for (const std::string& s : statuses[side]) n += s == text;
      return n;
    }
    bool all_delivered() const {
      return received_count[client] >= sent_count[desk] &&
             received_count[desk] >= sent_count[client];
    }
  };

  explicit paired_safe_channels(options o) : m_options(std::move(o)) {
    for (int side : {desk, client}) {
      m_channels[side] = vopa::object<vopa::rptSafeChannel>(new vopa::rptSafeChannel(
          side == client, control_sub_channel,
          vopa::object<vopa::rptSafeChannelSink>(new end_sink(*this, side))));
      m_channels[side]->set_reconnect_pause_ms(m_options.reconnect_pause_ms);
      m_channels[side]->set_stop_check_ms(m_options.stop_check_ms);
    }
    if (m_options.reconnect_delay_ms) m_reconnector = std::thread([this] { reconnector(); });
  }

  // Ends that were not stopped are stopped first, so that no end calls
  // into the pair once it is gone; the pipes go last.
  ~paired_safe_channels() {
    if (!read([](const record& r) { return r.stopped[desk] && r.stopped[client]; })) stop_both();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closing = true;
      m_changed.notify_all();
    }
    if (m_reconnector.joinable()) m_reconnector.join();
    m_channels[desk].reset();
    m_channels[client].reset();
    std::map<int, std::unique_ptr<cutting_pipe>> pipes;
    {
      std::lock_guard<std::mutex> lock(m_link_mutex);
      pipes.swap(m_pipes);
    }
  }

  paired_safe_channels(const paired_safe_channels&) = delete;
  paired_safe_channels& operator=(const paired_safe_channels&) = delete;

  // First contact: the desk makes the secret, the client will learn it; both
  // start with their version as the initial packet.
  void start() {
    for (int side : {desk, client}) m_channels[side]->secret_set({});
    for (int side : {desk, client}) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record.sent[side][start_sub_channel].push_back(version(side));
        ++m_record.sent_count[side];
      }
      m_channels[side]->start(vopa::object<vopa::rptChannelFactory>(new end_factory(*this, side)),
                              start_sub_channel, vopa::netbuf::from_string(version(side)));
    }
  }

  // Writes the payload down as sent, then sends it.
  void send(int side, int sub_channel, const std::string& payload) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_options.record_payloads) m_record.sent[side][sub_channel].push_back(payload);
      ++m_record.sent_count[side];
    }
    m_channels[side]->send(sub_channel, vopa::netbuf::from_string(payload));
  }
  // Counts the payload as sent, then sends it (not written down).
  void send(int side, int sub_channel, const vopa::netbuf& payload) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_record.sent_count[side];
    }
    m_channels[side]->send(sub_channel, payload);
  }

  vopa::rptSafeChannel& channel(int side) const { return *m_channels[side]; }

  // Which end took which pipe, and what each pipe carried: for failure
  // messages.
  std::vector<std::string> link_report() const {
    std::lock_guard<std::mutex> lock(m_link_mutex);
    std::vector<std::string> lines = m_link_log;
    for (const auto& [index, pipe] : m_pipes) lines.push_back(pipe_line(index, *pipe));
    return lines;
  }

  int pipe_count() const {
    std::lock_guard<std::mutex> lock(m_link_mutex);
    return m_next_pipe;
  }
  // Pipe `index` (numbered from 0 as made); null before it is made and once
  // it has been cut and a later pipe made (its cut reported, it is dropped).
  // Pipes made so far: pipe_count().
  cutting_pipe* pipe(int index) const {
    std::lock_guard<std::mutex> lock(m_link_mutex);
    const auto found = m_pipes.find(index);
    return found == m_pipes.end() ? nullptr : found->second.get();
  }

  // Waits until `done(record)` holds; false after `limit`, or at once on a
  // problem unless `through_problems`.
  template <class P>
  bool wait(P done, bool through_problems = false,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool met = m_changed.wait_for(lock, limit, [&] {
      return done(m_record) || (!through_problems && !m_record.problems.empty());
    });
    return met && (through_problems || m_record.problems.empty());
  }

  // Polls both ends' counters (they change without a report the pair
  // hears) until `done(desk, client)` holds; false after `limit`.
  template <class P>
  bool wait_counters(P done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done(m_channels[desk]->current_counters(), m_channels[client]->current_counters()))
        return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  template <class F>
  auto read(F f) -> decltype(f(std::declval<const record&>())) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return f(m_record);
  }

  // Stops both ends at once (queues dropped) and waits until both said
  // "stopped" and their reconnect threads have ended; false otherwise.
  bool stop_both() {
    for (int side : {desk, client}) m_channels[side]->stop(0, true);
    return wait([](const record& r) { return r.stopped[desk] && r.stopped[client]; }, true) &&
           wait_counters([](const vopa::rptSafeChannel::counters& d,
                            const vopa::rptSafeChannel::counters& c) {
             return !d.thread_running && !c.thread_running;
           });
  }

 private:
  class end_sink : public vopa::rptSafeChannelSink {
   public:
    end_sink(paired_safe_channels& p, int side) : m_pair(p), m_side(side) {}
    void received(const vopa::netbuf&) override { m_pair.problem(m_side, "raw stream received"); }
    void received_channel(int sub_channel, const vopa::netbuf& payload) override {
      m_pair.delivered(m_side, sub_channel, payload);
    }
    void channel_status(std::string text) override { m_pair.status(m_side, text); }
    void queue_empty() override {}
    void channel_reinit() override {
      // Neither end restarts here: a peer taken for restarted is a wrong
      // inference, and its reset drops queued and unacknowledged data.
      m_pair.problem(m_side,
                     "channel_reinit: the peer was taken for restarted, queues and records reset");
    }

   private:
    paired_safe_channels& m_pair;
    int m_side;
  };

  class end_factory : public vopa::rptChannelFactory {
   public:
    end_factory(paired_safe_channels& p, int side) : m_pair(p), m_side(side) {}
    vopa::object<vopa::rptChannel> get_channel(vopa::object<vopa::rptChannelSink> sink) override {
      if (m_pair.m_options.framed_channel) return m_pair.m_options.framed_channel(m_side, sink);
      vopa::object<rptTransport> end = m_pair.take_end(m_side);
      vopa::object<vopa::rptChannel> channel(new vopa::rptChannel(sink));
      end->set_sink(channel);
      channel->start(end);
      return channel;
    }

   private:
    paired_safe_channels& m_pair;
    int m_side;
  };

  static std::string pipe_line(int index, const cutting_pipe& pipe) {
    return "pipe " + std::to_string(index) + (pipe.is_cut() ? " cut" : " live") + " after " +
           std::to_string(pipe.delivered(desk)) + " bytes from the desk, " +
           std::to_string(pipe.delivered(client)) + " from the client";
  }

  vopa::object<rptTransport> take_end(int side) {
    std::vector<std::unique_ptr<cutting_pipe>> done;  // ended outside the lock
    vopa::object<rptTransport> end;
    {
      std::lock_guard<std::mutex> lock(m_link_mutex);
      if (m_pipes.empty() || m_pipes.rbegin()->second->is_cut() || m_taken[side]) {
        if (!m_pipes.empty()) m_pipes.rbegin()->second->cut();
        // Pipes whose cut is fully reported are of no further use; their
        // threads have ended.
        for (auto it = m_pipes.begin(); it != m_pipes.end();) {
          if (!it->second->wait_cut(0)) {
            ++it;
            continue;
          }
          m_link_log.push_back(pipe_line(it->first, *it->second));
          done.push_back(std::move(it->second));
          it = m_pipes.erase(it);
        }
        const int index = m_next_pipe++;
        m_pipes[index] = std::make_unique<cutting_pipe>(m_options.pipe_options(index));
        m_taken[desk] = m_taken[client] = false;
      }
      m_taken[side] = true;
      m_link_log.push_back(std::string(name(side)) + " took pipe " +
                           std::to_string(m_pipes.rbegin()->first));
      end = m_pipes.rbegin()->second->end(side);
    }
    return end;
  }

  void problem(int side, const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record.problems.push_back(std::string(name(side)) + ": " + what);
    m_changed.notify_all();
  }

  void delivered(int side, int sub_channel, const vopa::netbuf& payload) {
    if (m_options.on_delivery) m_options.on_delivery(side, sub_channel, payload);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_options.record_payloads)
      m_record.received[side][sub_channel].push_back(payload.to_string());
    ++m_record.received_count[side];
    m_changed.notify_all();
  }

  void status(int side, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record.statuses[side].push_back(text);
    if (text == "invalid_reconnect" || text == "protocol_error" || text == "connect_failed")
      m_record.problems.push_back(std::string(name(side)) + ": status " + text);
    if (text == "stopped") m_record.stopped[side] = true;
    if ((text == "broken" || text == "connect_failed") && !m_record.stopped[side] &&
        m_options.reconnect_delay_ms) {
      const auto delay = std::chrono::milliseconds(m_options.reconnect_delay_ms(side));
      m_due.insert({std::chrono::steady_clock::now() + delay, side});
    }
    m_changed.notify_all();
  }

  // The session's pacing: each due reconnect() in turn, on this thread.
  void reconnector() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_closing) return;
      if (m_due.empty()) {
        m_changed.wait(lock);
        continue;
      }
      const auto next = m_due.begin();
      if (std::chrono::steady_clock::now() < next->first) {
        m_changed.wait_until(lock, next->first);
        continue;
      }
      const int side = next->second;
      m_due.erase(next);
      if (m_record.stopped[side]) continue;
      const vopa::object<vopa::rptSafeChannel> channel = m_channels[side];
      lock.unlock();
      channel->reconnect();
      lock.lock();
    }
  }

  const options m_options;
  vopa::object<vopa::rptSafeChannel> m_channels[2];

  mutable std::mutex m_link_mutex;
  std::map<int, std::unique_ptr<cutting_pipe>> m_pipes;  // by index, the current one last
  int m_next_pipe = 0;
  bool m_taken[2] = {false, false};
  std::vector<std::string> m_link_log;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  record m_record;
  std::multimap<std::chrono::steady_clock::time_point, int> m_due;
  bool m_closing = false;
  std::thread m_reconnector;
};

}  // namespace vopa_test
