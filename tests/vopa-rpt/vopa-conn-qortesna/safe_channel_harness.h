#pragma once

// In-memory pieces for testing reliable channels over real framed channels:
// a pipe that joins two byte transports and delivers on its own thread with
// the big lock held (as the relay stack does), a factory that hands out
// framed channels over such pipes, a recording owner sink and a peer sink
// for a framed channel played by the test.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/rpt_safe_channel_sink.h"

namespace sc_test {

// How long a test waits for something that should happen at once.
inline constexpr std::chrono::seconds patience{20};

// Waits on `cv` until `done` holds or patience runs out.
template <class Done>
bool wait_on(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done) {
  return cv.wait_for(lock, patience, done);
}

// Polls a condition that lives behind the big lock.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    {
      vopa::big_lock_guard lock;
      if (done()) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// The data both directions of a pipe share, guarded by `mutex`. Bytes for a
// side whose transport has no sink yet wait, as a relay keeps them for a
// partner that has not arrived.
struct pipe_core {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<int, std::string>> queue;  // (sending side, bytes)
  vopa::object<rptTransportSink> sinks[2];
  int delivered_to[2] = {0, 0};  // chunks handed to each side's sink
  bool cut = false;
  bool ending = false;
  bool delivering = false;

  // Both sides hear broken() once, under the big lock as from a real
  // transport; queued bytes are thrown away.
  void cut_now() {
    vopa::big_lock_guard big;
    vopa::object<rptTransportSink> a, b;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (cut) return;
      cut = true;
      queue.clear();
      a.swap(sinks[0]);
      b.swap(sinks[1]);
    }
    changed.notify_all();
    if (a) a->broken();
    if (b) b->broken();
  }

  void attach(int side, vopa::object<rptTransportSink> sink) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (cut) return;
      sinks[side] = std::move(sink);
    }
    changed.notify_all();
  }

  // The oldest chunk whose receiver is there; under `mutex`.
  std::deque<std::pair<int, std::string>>::iterator deliverable() {
    for (auto at = queue.begin(); at != queue.end(); ++at)
      if (sinks[1 - at->first]) return at;
    return queue.end();
  }
};

// One side of a pipe, the transport below a framed channel.
class pipe_end : public rptTransport {
 public:
  pipe_end(std::shared_ptr<pipe_core> core, int side) : m_core(std::move(core)), m_side(side) {}

  void send(const vopa::netbuf& data) override {
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      if (m_core->cut) return;
      m_core->queue.emplace_back(m_side, data.to_string());
    }
    m_core->changed.notify_all();
  }
  void disconnect() override { m_core->cut_now(); }
  void set_sink(vopa::object<rptTransportSink> sink) override {
    m_core->attach(m_side, std::move(sink));
  }
  void no_delay() override {}
  int64_t last_received() override { return 0; }
  void ioctl(const std::string&, std::string& reply) override { reply.clear(); }

 private:
  std::shared_ptr<pipe_core> m_core;
  int m_side;
};

// Two byte transports joined in memory; each chunk sent is delivered whole to
// the other side, in order, on the pipe's thread, and then the sender hears
// queue_empty().
class memory_pipe {
 public:
  memory_pipe() : m_core(std::make_shared<pipe_core>()) {
    m_thread = std::thread([core = m_core] { deliver(*core); });
  }
  ~memory_pipe() {
    m_core->cut_now();
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      m_core->ending = true;
    }
    m_core->changed.notify_all();
    m_thread.join();
  }
  memory_pipe(const memory_pipe&) = delete;
  memory_pipe& operator=(const memory_pipe&) = delete;

  // A framed channel over one side, started, reporting to `sink`.
  vopa::object<vopa::rptChannel> framed(int side, vopa::object<vopa::rptChannelSink> sink) {
    vopa::object<vopa::rptChannel> channel(new vopa::rptChannel(std::move(sink)));
    vopa::object<rptTransport> end(new pipe_end(m_core, side));
    end->set_sink(channel);
    channel->start(end);
    return channel;
  }

  void cut() { m_core->cut_now(); }
  // Waits until everything sent so far that has a receiver has been
  // delivered.
  bool wait_drained() {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    return wait_on(m_core->changed, lock,
                   [&] { return m_core->deliverable() == m_core->queue.end() && !m_core->delivering; });
  }
  bool is_cut() {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->cut;
  }
  // Waits until `count` chunks have reached the side.
  bool wait_delivered(int side, int count) {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    return wait_on(m_core->changed, lock, [&] { return m_core->delivered_to[side] >= count; });
  }

 private:
  static void deliver(pipe_core& core) {
    for (;;) {
      std::pair<int, std::string> chunk;
      {
        std::unique_lock<std::mutex> lock(core.mutex);
        core.changed.wait(lock, [&] { return core.ending || core.deliverable() != core.queue.end(); });
        if (core.ending) return;
        const auto at = core.deliverable();
        chunk = std::move(*at);
        core.queue.erase(at);
        core.delivering = true;
      }
      const int to = 1 - chunk.first;
      {
        // A cut that came first throws the chunk away.
        vopa::big_lock_guard big;
        vopa::object<rptTransportSink> target, source;
        {
          std::lock_guard<std::mutex> lock(core.mutex);
          if (!core.cut) {
            target = core.sinks[to];
            source = core.sinks[chunk.first];
          }
        }
        if (target) target->received(vopa::netbuf::from_string(chunk.second));
        if (source) source->queue_empty();
      }
      {
        std::lock_guard<std::mutex> lock(core.mutex);
        ++core.delivered_to[to];
        core.delivering = false;
      }
      core.changed.notify_all();
    }
  }

  std::shared_ptr<pipe_core> m_core;
  std::thread m_thread;
};

// Hands out the pipes that join a desk and a client: each get_channel of a
// side takes the oldest pipe that side has not used yet, or opens a new one,
// so the n-th channel of one side meets the n-th of the other.
class switchboard {
 public:
  enum side { desk = 0, client = 1 };

  // The pipe a side will get next, made now; the test may play the other
  // side on it.
  memory_pipe& next_for(int s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return *pipe_for(s, false);
  }
  memory_pipe& take(int s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return *pipe_for(s, true);
  }
  // The pipe a side took last.
  memory_pipe& current(int s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return *m_pipes.at(m_used[s] - 1);
  }
  std::size_t used(int s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used[s];
  }

 private:
  memory_pipe* pipe_for(int s, bool take) {
    while (m_pipes.size() <= m_used[s]) m_pipes.push_back(std::make_unique<memory_pipe>());
    memory_pipe* pipe = m_pipes[m_used[s]].get();
    if (take) ++m_used[s];
    return pipe;
  }

  std::mutex m_mutex;
  std::vector<std::unique_ptr<memory_pipe>> m_pipes;
  std::size_t m_used[2] = {0, 0};
};

// A factory over a switchboard. Before each channel it runs the next entry of
// `script`, which may throw (vopa::repeat_connect, vopa::exception) to make
// the fetch fail; after starting the channel it runs `after_start`, still
// inside get_channel.
class board_factory : public vopa::rptChannelFactory {
 public:
  board_factory(switchboard& board, int side) : m_board(board), m_side(side) {}

  vopa::object<vopa::rptChannel> get_channel(vopa::object<vopa::rptChannelSink> sink) override {
    std::function<void()> step;
    std::function<void(memory_pipe&)> after;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_calls;
      m_sinks.push_back(sink);
      if (!script.empty()) {
        step = std::move(script.front());
        script.pop_front();
      }
      after = after_start;
    }
    m_changed.notify_all();
    if (step) step();
    memory_pipe& pipe = m_board.take(m_side);
    vopa::object<vopa::rptChannel> channel = pipe.framed(m_side, sink);
    if (after) after(pipe);
    return channel;
  }

  int calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  bool wait_calls(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return wait_on(m_changed, lock, [&] { return m_calls >= count; });
  }
  // The sink handed to the n-th call (from 0).
  vopa::object<vopa::rptChannelSink> sink_of(std::size_t call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sinks.at(call);
  }

  // Set before the channel starts.
  std::deque<std::function<void()>> script;
  std::function<void(memory_pipe&)> after_start;

 private:
  switchboard& m_board;
  int m_side;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_calls = 0;
  std::vector<vopa::object<vopa::rptChannelSink>> m_sinks;
};

// The owner of a reliable channel, writing down what it hears.
class recording_owner : public vopa::rptSafeChannelSink {
 public:
  void received(const vopa::netbuf& data) override { note_payload(-1000, "raw:" + data.to_string()); }
  void received_channel(int sub_channel, const vopa::netbuf& payload) override {
    note_payload(sub_channel, payload.to_string());
  }
  void channel_status(std::string text) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_statuses.push_back(std::move(text));
    }
    m_changed.notify_all();
  }
  void queue_empty() override {}
  void channel_reinit() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_reinits;
    }
    m_changed.notify_all();
  }

  std::vector<std::string> statuses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statuses;
  }
  std::vector<std::pair<int, std::string>> payloads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_payloads;
  }
  int reinits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reinits;
  }
  // Waits until the status has been heard `count` times in all.
  bool wait_status(const std::string& text, int count = 1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return wait_on(m_changed, lock, [&] {
      int seen = 0;
      for (const std::string& s : m_statuses) seen += s == text ? 1 : 0;
      return seen >= count;
    });
  }
  bool wait_payloads(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return wait_on(m_changed, lock, [&] { return m_payloads.size() >= count; });
  }

 private:
  void note_payload(int sub_channel, std::string payload) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_payloads.emplace_back(sub_channel, std::move(payload));
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_statuses;
  std::vector<std::pair<int, std::string>> m_payloads;
  int m_reinits = 0;
};

// The sink of a framed channel played by the test: every frame, and whether
// the channel broke. `on_frame` runs under the big lock on the pipe's thread.
class peer_sink : public vopa::rptChannelSink {
 public:
  struct frame {
    int sub_channel;
    std::string payload;
  };

  void received_channel(int sub_channel, const vopa::netbuf& payload) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_frames.push_back(frame{sub_channel, payload.to_string()});
    }
    m_changed.notify_all();
    if (on_frame) on_frame(sub_channel, payload);
  }
  void received(const vopa::netbuf&) override {}
  void broken() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_broken = true;
    }
    m_changed.notify_all();
  }
  void queue_empty() override {}

  std::vector<frame> frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  bool wait_frames(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return wait_on(m_changed, lock, [&] { return m_frames.size() >= count; });
  }
  bool wait_broken() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return wait_on(m_changed, lock, [&] { return m_broken; });
  }
  bool is_broken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_broken;
  }

  std::function<void(int, const vopa::netbuf&)> on_frame;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<frame> m_frames;
  bool m_broken = false;
};

// A framed channel on one side of a pipe, played by the test in place of a
// reliable channel.
class played_peer {
 public:
  played_peer(memory_pipe& pipe, int side)
      : sink(new peer_sink), channel(pipe.framed(side, sink)) {}

  // Waits for the n-th control message (from 0) and returns it whole.
  bool wait_control(std::size_t nth, vopa::netbuf& message) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      // One snapshot for the search and the wait: a frame that arrives in
      // between must end the wait, not be waited past.
      const std::vector<peer_sink::frame> now = sink->frames();
      std::size_t seen = 0;
      for (const peer_sink::frame& f : now) {
        if (f.sub_channel != -2) continue;
        if (seen++ == nth) {
          message = vopa::netbuf::from_string(f.payload);
          return true;
        }
      }
      if (sink->is_broken()) return false;
      sink->wait_frames(now.size() + 1);
    }
    return false;
  }
  // The payloads of every sub-channel but the control one, in order.
  std::vector<std::pair<int, std::string>> data() { return data_of(sink->frames()); }
  bool wait_data(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const std::vector<peer_sink::frame> now = sink->frames();
      if (data_of(now).size() >= count) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      sink->wait_frames(now.size() + 1);
    }
  }
  void send(int sub_channel, const vopa::netbuf& payload) { channel->send(sub_channel, payload); }

 private:
  static std::vector<std::pair<int, std::string>> data_of(const std::vector<peer_sink::frame>& frames) {
    std::vector<std::pair<int, std::string>> out;
    for (const peer_sink::frame& f : frames)
      if (f.sub_channel != -2) out.emplace_back(f.sub_channel, f.payload);
    return out;
  }

 public:

  vopa::object<peer_sink> sink;
  vopa::object<vopa::rptChannel> channel;
};

// Stops a reliable channel at once and waits until its reconnect thread has
// ended, so that nothing of it outlives the test.
inline bool stop_and_wait(const vopa::object<vopa::rptSafeChannel>& channel) {
  channel->set_stop_check_ms(1);
  channel->stop(0, true);
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    const vopa::rptSafeChannel::counters now = channel->current_counters();
    if (now.state == -1 && !now.thread_running) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace sc_test
