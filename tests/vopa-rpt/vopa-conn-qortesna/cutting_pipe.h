#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/channel_frame.h"

namespace vopa_test {

// Two rptTransport ends, 0 and 1, joined in process; what one end sends, the
// other end's sink receives. The pipe has a thread of its own that delivers
// each direction's bytes in order, in chunks of seeded random size (partial
// frames included), holding the big lock while it calls a sink as the real
// stack does. Bytes for an end whose sink is not set yet wait for it. The
// sender's sink hears queue_empty, from the pipe's thread, when its bytes
// were taken: once the pipe has delivered them, or, with a window, once what
// is undelivered fits in it.
//
// A cut ends the pipe for good: nothing more is delivered in either
// direction, what was still on its way is thrown away (a chunk that crosses
// the cut is delivered only up to it), and each end's sink hears broken()
// once, from the pipe's thread. Sends after the cut are dropped. A pipe is
// cut
//  - after a number of bytes counted over both directions together, in the
//    order the pipe delivers them (options::cut_after);
//  - at a frame the aim predicate picks, right after it or inside it, when
//    that frame's direction has delivered that far (options::aim);
//  - when either end is disconnected, or by cut().
// Whichever point comes first counts.
//
// The aim predicate sees every frame an end sends, in order, while that end
// is in send(); it must not call the pipe nor take a lock the sender might
// hold. Besides cutting, it may hold a direction at a frame (as a relay that
// stops reading one side) until the test releases it. The frames are read
// as the reliable channel writes them: the first frame of each direction
// (its "init") with a 4-byte length, every later one with a LEB128 length.
// A stream that cannot be read that way is no longer shown to the
// predicate.
class cutting_pipe {
 public:
  static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

  // One frame as an end sent it.
  struct frame {
    int from = 0;   // the sending end, 0 or 1
    int index = 0;  // the frame's place in its direction, from 0
    int sub_channel = 0;
    vopa::netbuf payload;
  };
  // What the aim predicate does at a frame: nothing, cut right after it,
  // cut at a seeded place inside it, or hold its direction from this frame
  // on (what came before still arrives) until release().
  enum class place { none, after, inside, hold };

  struct options {
    explicit options(std::uint32_t s = 1, int largest = 4096) : seed(s), largest_chunk(largest) {}
    std::uint32_t seed;
    int largest_chunk;  // chunks are 1 to this many bytes
    // Bytes a direction takes before its sender must wait, as a socket's
    // buffer does: the sender hears queue_empty once what it sent and the
    // pipe has not delivered fits in the window; with 0, once all of it is
    // delivered.
    int window = 0;
    std::uint64_t cut_after = never;
    std::function<place(const frame&)> aim;
  };

  explicit cutting_pipe(options o) : m_core(std::make_shared<core>(std::move(o))) {
    for (int side = 0; side < 2; ++side)
      m_ends[side] = vopa::object<end_transport>(new end_transport(m_core, side));
    m_thread = std::thread([c = m_core] { c->run(); });
  }
  // Ends the thread; what is undelivered is dropped and no sink hears of it.
  ~cutting_pipe() {
    m_core->close();
    m_thread.join();
  }
  cutting_pipe(const cutting_pipe&) = delete;
  cutting_pipe& operator=(const cutting_pipe&) = delete;

  // End 0 or 1. What is sent to it waits until its sink is set (set_sink).
  vopa::object<rptTransport> end(int side) const { return m_ends[side]; }

  // Cuts now, as if the connection failed.
  void cut() { m_core->request_cut(); }
  // Lets a direction held by the aim predicate go on.
  void release(int from) { m_core->release(from); }

  bool is_cut() const { return m_core->is_cut(); }
  // Waits until the pipe has been cut and both sinks were told; false after
  // `ms` without.
  bool wait_cut(int ms) const { return m_core->wait_cut(ms); }
  // Bytes the pipe delivered from end `from`, and over both directions.
  std::uint64_t delivered(int from) const { return m_core->delivered(from); }
  std::uint64_t delivered() const { return delivered(0) + delivered(1); }

 private:
  class core {
   public:
    explicit core(options o)
        : m_options(std::move(o)), m_random(m_options.seed), m_aim_random(~m_options.seed) {}

    void set_sink(int side, vopa::object<rptTransportSink> sink) {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_dead) return;
      m_sinks[side].swap(sink);
      m_changed.notify_all();  // what waited for this receiver may go
      lock.unlock();           // the old sink is released outside the lock
    }

    void send(int side, const vopa::netbuf& data) {
      std::lock_guard<std::mutex> watching(m_watch_mutex);  // frames are watched in send order
      watched w;
      if (m_options.aim) w = watch(side, data);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_dead) return;
      direction& d = m_directions[side];
      d.queue.append(data);
      d.unreported = true;
      d.cut_at = std::min(d.cut_at, w.cut_at);
      d.hold_at = std::min(d.hold_at, w.hold_at);
      m_changed.notify_all();
    }

    void release(int from) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_directions[from].hold_at = never;
      m_changed.notify_all();
    }

    void request_cut() {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cut_requested = true;
      m_changed.notify_all();
    }

    void close() {
      vopa::object<rptTransportSink> sinks[2];
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        m_dead = true;
        for (int side = 0; side < 2; ++side) {
          m_directions[side].queue.clear();
          sinks[side].swap(m_sinks[side]);
        }
        m_changed.notify_all();
      }
    }

    bool is_cut() const {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_cut;
    }
    bool wait_cut(int ms) const {
      std::unique_lock<std::mutex> lock(m_mutex);
      return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_told; });
    }
    std::uint64_t delivered(int from) const {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_directions[from].delivered;
    }

    // The pipe's thread: one chunk at a time until the pipe is cut or closed.
    void run() {
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(m_mutex);
          m_changed.wait(lock, [this] {
            return m_closing || m_cut_requested || deliverable(0) || deliverable(1) ||
                   report_due(0) || report_due(1);
          });
          if (m_closing) return;
        }
        vopa::big_lock_guard big;
        if (!deliver_one()) {
          cut_under_big_lock();
          return;
        }
      }
    }

   private:
    struct direction {
      vopa::netbuf queue;             // sent, not yet delivered
      std::uint64_t delivered = 0;    // bytes delivered so far
      std::uint64_t cut_at = never;   // cut once `delivered` reaches this
      std::uint64_t hold_at = never;  // deliver no further than this
      bool unreported = false;        // sent since the sender last heard queue_empty
    };
    // Where the aim predicate put a cut or a hold, as stream offsets.
    struct watched {
      std::uint64_t cut_at = never;
      std::uint64_t hold_at = never;
    };
    // The aim predicate's reading of one direction, under m_watch_mutex.
    struct reading {
      vopa::netbuf unread;
      std::uint64_t offset = 0;  // stream offset of unread's first byte
      int frames = 0;
      bool unreadable = false;
    };

    // Delivers one chunk; false when the pipe is to be cut now. Runs under
    // the big lock, so a chunk is delivered whole before anyone else can see
    // the pipe change.
    bool deliver_one() {
      vopa::netbuf chunk;
      vopa::object<rptTransportSink> receiver, sender;
      bool taken = false;
      bool cut_after_chunk = false;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_closing) return true;  // run() ends at its next wait
        if (m_cut_requested || reached_cut()) return false;
        for (int from = 0; from < 2; ++from) {
          if (!report_due(from)) continue;
          m_directions[from].unreported = false;
          sender = m_sinks[from];
          lock.unlock();
          vopa::notify_sink("cutting pipe", [&] { sender->queue_empty(); });
          return true;
        }
        int side = deliverable(0) ? 0 : 1;
        if (deliverable(0) && deliverable(1)) side = static_cast<int>(m_random() & 1);
        direction& d = m_directions[side];
        if (!deliverable(side)) return true;
        std::uint64_t size = chunk_size();
        size = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(d.queue.size()));
        size = std::min(size, d.cut_at - d.delivered);
        size = std::min(size, d.hold_at - d.delivered);
        size = std::min(size, m_options.cut_after - total_delivered());
        const int n = static_cast<int>(size);
        chunk = vopa::netbuf(d.queue, 0, n);
        d.queue.erase_front(n);
        d.delivered += size;
        taken = report_due(side);
        if (taken) d.unreported = false;
        cut_after_chunk = reached_cut();
        receiver = m_sinks[1 - side];
        sender = m_sinks[side];
      }
      if (receiver) vopa::notify_sink("cutting pipe", [&] { receiver->received(chunk); });
      if (cut_after_chunk) return false;
      if (taken) vopa::notify_sink("cutting pipe", [&] { sender->queue_empty(); });
      return true;
    }

    void cut_under_big_lock() {
      vopa::object<rptTransportSink> sinks[2];
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dead = true;
        m_cut = true;
        for (int side = 0; side < 2; ++side) {
          m_directions[side].queue.clear();
          sinks[side].swap(m_sinks[side]);
        }
      }
      for (auto& sink : sinks)
        if (sink) vopa::notify_sink("cutting pipe", [&] { sink->broken(); });
      std::lock_guard<std::mutex> lock(m_mutex);
      m_told = true;
      m_changed.notify_all();
    }

    // Bytes from `from` wait and the other end has its sink: until then they
    // are kept, as a relay keeps what one side sends before the other joins.
    bool deliverable(int from) const {
      const direction& d = m_directions[from];
      return !d.queue.empty() && d.delivered < d.hold_at && m_sinks[1 - from];
    }

    // The sender of `from` is owed a queue_empty: what it sent fits in the
    // window.
    bool report_due(int from) const {
      const direction& d = m_directions[from];
      return d.unreported && d.queue.size() <= m_options.window && m_sinks[from];
    }

    bool reached_cut() const {
      if (total_delivered() >= m_options.cut_after) return true;
      for (const direction& d : m_directions)
        if (d.delivered >= d.cut_at) return true;
      return false;
    }
    std::uint64_t total_delivered() const {
      return m_directions[0].delivered + m_directions[1].delivered;
    }

    // Mostly any size up to the largest chunk; now and then a few bytes, so
    // lengths and trailers arrive split too.
    std::uint64_t chunk_size() {
      const int largest = std::max(1, m_options.largest_chunk);
      if (m_random() % 8 == 0)
        return 1 + m_random() % static_cast<std::uint32_t>(std::min(largest, 8));
      return 1 + m_random() % static_cast<std::uint32_t>(largest);
    }

    // Shows the frames completed by `data` to the aim predicate.
    watched watch(int side, const vopa::netbuf& data) {
      reading& d = m_readings[side];
      watched w;
      if (!d.unreadable) {
        d.unread.append(data);
        try {
          for (;;) {
            const int before = d.unread.size();
            vopa::channel_frame taken;
            if (!vopa::channel_frame::take(d.unread, d.frames > 0, taken)) break;
            const std::uint64_t start = d.offset;
            const int length = before - d.unread.size();
            d.offset += static_cast<std::uint64_t>(length);
            const place a =
                m_options.aim(frame{side, d.frames++, taken.sub_channel, taken.payload});
            if (a == place::after) w.cut_at = std::min(w.cut_at, d.offset);
            if (a == place::inside)
              w.cut_at = std::min<std::uint64_t>(
                  w.cut_at, start + 1 + m_aim_random() % static_cast<std::uint32_t>(length - 1));
            if (a == place::hold) w.hold_at = std::min(w.hold_at, start);
          }
        } catch (const vopa::exception&) {
          d.unreadable = true;
          d.unread.clear();
        }
      }
      return w;
    }

    const options m_options;
    std::mt19937 m_random;      // chunk sizes and directions, on the pipe's thread
    std::mt19937 m_aim_random;  // places inside aimed frames, under m_watch_mutex
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::mutex m_watch_mutex;
    direction m_directions[2];
    reading m_readings[2];
    vopa::object<rptTransportSink> m_sinks[2];
    bool m_cut_requested = false;
    bool m_dead = false;     // cut or closed: sends are dropped
    bool m_closing = false;  // the owner ends the pipe
    bool m_cut = false;
    bool m_told = false;  // both sinks were told of the cut
  };

  class end_transport : public rptTransport {
   public:
    end_transport(std::shared_ptr<core> c, int side) : m_core(std::move(c)), m_side(side) {}
    void send(const vopa::netbuf& data) override { m_core->send(m_side, data); }
    void disconnect() override { m_core->request_cut(); }
    void set_sink(vopa::object<rptTransportSink> sink) override {
      m_core->set_sink(m_side, std::move(sink));
    }
    void no_delay() override {}
    int64_t last_received() override { return 0; }
    void ioctl(const std::string&, std::string&) override {
      throw vopa::exception::function("ioctl");
    }

   private:
    std::shared_ptr<core> m_core;
    int m_side;
  };

  std::shared_ptr<core> m_core;
  vopa::object<end_transport> m_ends[2];
  std::thread m_thread;
};

}  // namespace vopa_test
