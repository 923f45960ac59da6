#include "vopa-conn-qortesna/cutting_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/channel_frame.h"

namespace {

using vopa_test::cutting_pipe;

constexpr auto patience = std::chrono::seconds(20);

// What both ends' sinks heard, in the order the pipe told them.
struct pipe_log {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes[2];  // received by end 0 / end 1
  int chunks[2] = {0, 0};
  int broken[2] = {0, 0};
  std::vector<std::string> events;  // "1 got 5", "0 queue_empty", "0 broken"

  // Whether `sender` heard queue_empty after the last chunk it sent arrived.
  bool taken_after_last_delivery(int sender) const {
    const std::string got = std::to_string(1 - sender) + " got";
    const std::string taken = std::to_string(sender) + " queue_empty";
    int last_got = -1, last_taken = -1;
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
      if (events[i].rfind(got, 0) == 0) last_got = i;
      if (events[i] == taken) last_taken = i;
    }
    return last_taken > last_got;
  }

  template <class P>
  bool wait(P done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, patience, done);
  }
};

struct log_sink : rptTransportSink {
  log_sink(pipe_log& l, int s) : log(l), side(s) {}
  void received(const vopa::netbuf& data) override {
    note([&] {
      log.bytes[side] += data.to_string();
      ++log.chunks[side];
      return "got " + std::to_string(data.size());
    });
  }
  void broken() override {
    note([&] {
      ++log.broken[side];
      return std::string("broken");
    });
  }
  void queue_empty() override {
    note([] { return std::string("queue_empty"); });
  }
  template <class F>
  void note(F f) {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.events.push_back(std::to_string(side) + " " + f());
    log.changed.notify_all();
  }
  pipe_log& log;
  int side;
};

// A pipe whose two ends tell `log`.
struct joined {
  explicit joined(cutting_pipe::options o) : pipe(std::move(o)) {
    for (int side = 0; side < 2; ++side)
      pipe.end(side)->set_sink(vopa::object<rptTransportSink>(new log_sink(log, side)));
  }
  void send(int side, const std::string& bytes) {
    pipe.end(side)->send(vopa::netbuf::from_string(bytes));
    sent[side] += bytes;
  }
  pipe_log log;
  cutting_pipe pipe;
  std::string sent[2];
};

std::string pattern(int n, char first) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(first + i % 23);
  return s;
}

TEST(CuttingPipe, DeliversEachDirectionInOrderInRandomChunksAndReportsTakenBytes) {
  for (std::uint32_t seed : {1u, 2u, 77u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    joined j(cutting_pipe::options(seed, 512));
    for (int i = 0; i < 40; ++i) {
      j.send(0, pattern(i * 37 % 900, 'a'));
      if (i % 2) j.send(1, pattern(i * 11 % 300 + 1, 'A'));
    }
    ASSERT_TRUE(j.log.wait([&] {
      return j.log.bytes[1].size() == j.sent[0].size() && j.log.bytes[0].size() == j.sent[1].size();
    }));
    // The last thing each sender hears is that its bytes were taken, after
    // the receiver got the last of them.
    ASSERT_TRUE(j.log.wait(
        [&] { return j.log.taken_after_last_delivery(0) && j.log.taken_after_last_delivery(1); }));
    std::lock_guard<std::mutex> lock(j.log.mutex);
    EXPECT_EQ(j.log.bytes[1], j.sent[0]);
    EXPECT_EQ(j.log.bytes[0], j.sent[1]);
    // Chunks are smaller than what was sent: 0 sent 40 buffers of up to 900
    // bytes, the pipe delivers at most 512 at a time.
    EXPECT_GT(j.log.chunks[1], 40);
    EXPECT_EQ(j.log.broken[0] + j.log.broken[1], 0);
    EXPECT_FALSE(j.pipe.is_cut());
  }
}

// A cut after n bytes over both directions: exactly n bytes arrive, each end
// a prefix of what the other sent, then broken once each; later sends and a
// disconnect change nothing.
TEST(CuttingPipe, CutAfterBytesDropsTheRestInBothDirections) {
  struct row {
    std::uint32_t seed;
    std::uint64_t after;
  };
  for (const row& r : std::vector<row>{{3, 1}, {4, 17}, {5, 999}, {6, 2500}, {7, 3999}}) {
    SCOPED_TRACE("seed " + std::to_string(r.seed) + " after " + std::to_string(r.after));
    cutting_pipe::options o(r.seed, 300);
    o.cut_after = r.after;
    joined j(o);
    for (int i = 0; i < 10; ++i) {
      j.send(0, pattern(200, 'a' + i));
      j.send(1, pattern(200, 'A' + i));
    }
    ASSERT_TRUE(j.pipe.wait_cut(20000));
    j.send(0, "late");
    j.send(1, "late");
    j.pipe.end(0)->disconnect();
    j.pipe.end(1)->disconnect();
    std::lock_guard<std::mutex> lock(j.log.mutex);
    EXPECT_EQ(j.log.bytes[0].size() + j.log.bytes[1].size(), r.after);
    EXPECT_EQ(j.pipe.delivered(), r.after);
    EXPECT_EQ(j.sent[1].compare(0, j.log.bytes[0].size(), j.log.bytes[0]), 0);
    EXPECT_EQ(j.sent[0].compare(0, j.log.bytes[1].size(), j.log.bytes[1]), 0);
    EXPECT_EQ(j.log.broken[0], 1);
    EXPECT_EQ(j.log.broken[1], 1);
    ASSERT_FALSE(j.log.events.empty());
    EXPECT_NE(j.log.events.back().find("broken"), std::string::npos);
  }
}

TEST(CuttingPipe, DisconnectOfOneEndCutsBothSides) {
  joined j(cutting_pipe::options(9, 64));
  j.send(0, "hello");
  ASSERT_TRUE(j.log.wait([&] { return j.log.bytes[1] == "hello"; }));
  j.pipe.end(1)->disconnect();
  ASSERT_TRUE(j.pipe.wait_cut(20000));
  j.send(0, "gone");
  std::lock_guard<std::mutex> lock(j.log.mutex);
  EXPECT_EQ(j.log.broken[0], 1);
  EXPECT_EQ(j.log.broken[1], 1);
  EXPECT_EQ(j.log.bytes[1], "hello");
  EXPECT_TRUE(j.pipe.is_cut());
}

// Frames as the reliable channel writes them: the first of a direction with
// a 4-byte length, the rest with LEB128 lengths.
std::string frame_bytes(int index, int sub_channel, const std::string& payload) {
  return vopa::channel_frame::encode(sub_channel, vopa::netbuf::from_string(payload), index > 0)
      .to_string();
}

// An aimed cut at frame 3 of end 0: after it, the receiver has exactly the
// frames 0 to 3; inside it, frames 0 to 2 and a part of frame 3. The
// predicate saw each frame with its sub-channel and payload.
TEST(CuttingPipe, AimedCutFallsAfterOrInsideTheChosenFrame) {
  struct row {
    cutting_pipe::place aim;
    std::uint32_t seed;
  };
  for (const row& r : std::vector<row>{{cutting_pipe::place::after, 11},
                                       {cutting_pipe::place::inside, 12},
                                       {cutting_pipe::place::inside, 13},
                                       {cutting_pipe::place::after, 14}}) {
    SCOPED_TRACE("seed " + std::to_string(r.seed));
    std::vector<std::string> seen;  // under the pipe's watch
    cutting_pipe::options o(r.seed, 7);
    o.aim = [&seen, a = r.aim](const cutting_pipe::frame& f) {
      seen.push_back(std::to_string(f.from) + "/" + std::to_string(f.index) + "/" +
                     std::to_string(f.sub_channel) + ":" + f.payload.to_string());
      return f.from == 0 && f.index == 3 ? a : cutting_pipe::place::none;
    };
    joined j(o);
    std::string frames[6], stream;
    for (int i = 0; i < 6; ++i) {
      frames[i] = frame_bytes(i, i - 2, pattern(10 + i * 150, 'a'));
      stream += frames[i];
    }
    // Sent in uneven pieces, so frames span sends.
    j.send(0, stream.substr(0, 5));
    j.send(0, stream.substr(5, 200));
    j.send(0, stream.substr(205));
    j.send(1, frame_bytes(0, 7, "from one"));
    ASSERT_TRUE(j.pipe.wait_cut(20000));
    std::lock_guard<std::mutex> lock(j.log.mutex);
    const std::string before = frames[0] + frames[1] + frames[2];
    if (r.aim == cutting_pipe::place::after) {
      EXPECT_EQ(j.log.bytes[1], before + frames[3]);
    } else {
      EXPECT_GT(j.log.bytes[1].size(), before.size());
      EXPECT_LT(j.log.bytes[1].size(), before.size() + frames[3].size());
      EXPECT_EQ(stream.compare(0, j.log.bytes[1].size(), j.log.bytes[1]), 0);
    }
    EXPECT_EQ(j.log.broken[0], 1);
    EXPECT_EQ(j.log.broken[1], 1);
    ASSERT_EQ(seen.size(), 7u);
    int from_zero = 0;
    for (const std::string& s : seen)
      if (s.rfind("0/", 0) == 0) {
        EXPECT_EQ(s, "0/" + std::to_string(from_zero) + "/" + std::to_string(from_zero - 2) + ":" +
                         pattern(10 + from_zero * 150, 'a'));
        ++from_zero;
      } else {
        EXPECT_EQ(s, "1/0/7:from one");
      }
  }
}

// A hold at frame 2 of end 0 keeps it and what follows until release; the
// other direction goes on meanwhile, and nothing is cut.
TEST(CuttingPipe, HoldKeepsADirectionFromTheChosenFrameUntilRelease) {
  cutting_pipe::options o(21, 5);
  o.aim = [](const cutting_pipe::frame& f) {
    return f.from == 0 && f.index == 2 ? cutting_pipe::place::hold : cutting_pipe::place::none;
  };
  joined j(o);
  std::string frames[4], stream;
  for (int i = 0; i < 4; ++i) {
    frames[i] = frame_bytes(i, 3, pattern(40 + i, 'a'));
    stream += frames[i];
  }
  j.send(0, stream);
  j.send(1, "other way");
  ASSERT_TRUE(j.log.wait(
      [&] { return j.log.bytes[1] == frames[0] + frames[1] && j.log.bytes[0] == "other way"; }));
  // The pipe's thread has served end 1 since; end 0's rest still waits.
  j.send(1, " and more");
  ASSERT_TRUE(j.log.wait([&] { return j.log.bytes[0] == "other way and more"; }));
  {
    std::lock_guard<std::mutex> lock(j.log.mutex);
    EXPECT_EQ(j.log.bytes[1], frames[0] + frames[1]);
  }
  j.pipe.release(0);
  ASSERT_TRUE(j.log.wait([&] { return j.log.bytes[1] == stream; }));
  EXPECT_FALSE(j.pipe.is_cut());
}

// With a window the sender hears that its bytes were taken while they wait
// undelivered, as long as they fit; beyond it, only once delivery has
// brought them back within it.
TEST(CuttingPipe, WindowReportsTakenBytesBeforeDelivery) {
  cutting_pipe::options o(31, 16);
  o.window = 100;
  o.aim = [](const cutting_pipe::frame& f) {
    return f.from == 0 && f.index == 0 ? cutting_pipe::place::hold : cutting_pipe::place::none;
  };
  joined j(o);
  const auto taken = [&] {
    return std::count(j.log.events.begin(), j.log.events.end(), "0 queue_empty");
  };
  const std::string first = frame_bytes(0, 3, pattern(60, 'a'));
  const std::string second = frame_bytes(1, 3, pattern(60, 'b'));
  j.send(0, first);  // held, within the window
  ASSERT_TRUE(j.log.wait([&] { return taken() == 1; }));
  j.send(0, second);   // both together exceed the window
  j.send(1, "round");  // the pipe's thread has gone past the second send once this arrives
  ASSERT_TRUE(j.log.wait([&] { return j.log.bytes[0] == "round"; }));
  {
    std::lock_guard<std::mutex> lock(j.log.mutex);
    EXPECT_EQ(taken(), 1);
    EXPECT_TRUE(j.log.bytes[1].empty());
  }
  j.pipe.release(0);
  ASSERT_TRUE(j.log.wait([&] { return j.log.bytes[1] == first + second && taken() == 2; }));
}

}  // namespace
