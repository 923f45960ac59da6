// The send step hands the framed channel many packets per queue-empty
// report: up to send_window bytes, chosen one at a time by the same rules
// as a packet per report. A desk and a client over a pipe whose desk
// direction can be held at the test's first data frame: while held the
// desk hears no queue_empty (the pipe reports only once it has delivered
// everything), so what one send step handed over can be counted.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "vopa-conn-qortesna/cutting_pipe.h"
#include "vopa-conn-qortesna/paired_safe_channels.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/safe_channel_queues.h"
#include "vopa-conn-qortesna/safe_channel_trailer.h"

namespace {

using vopa::rptSafeChannel;
using vopa_test::cutting_pipe;
using vopa_test::paired_safe_channels;

constexpr int desk = paired_safe_channels::desk;
constexpr int client = paired_safe_channels::client;

std::string body(int size, char seed) {
  std::string text;
  for (int i = 0; i < size; ++i) text += static_cast<char>(seed + i % 23);
  return text;
}

class SafeChannelBatch : public testing::Test {
 protected:
  struct sent_frame {
    int sub_channel;
    int size;
  };

  void SetUp() override {
    pair.start();
    ASSERT_TRUE(pair.wait([](const paired_safe_channels::record& r) {
      return r.count_status(desk, "session_connect") == 1 &&
             r.count_status(client, "session_connect") == 1 && r.all_delivered();
    }));
    // From here the desk's data frames are written down and the first of
    // them holds its direction.
    watching = true;
  }

  paired_safe_channels::options options() {
    paired_safe_channels::options o;
    o.pipe_options = [this](int) {
      cutting_pipe::options p;
      p.window = 0;
      p.aim = [this](const cutting_pipe::frame& f) {
        if (!watching || f.from != desk || f.sub_channel == paired_safe_channels::control_sub_channel)
          return cutting_pipe::place::none;
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(sent_frame{f.sub_channel, f.payload.size()});
        return frames.size() == 1 ? cutting_pipe::place::hold : cutting_pipe::place::none;
      };
      return p;
    };
    return o;
  }

  std::vector<sent_frame> desk_frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  long long bytes_of(const std::vector<sent_frame>& written) {
    long long total = 0;
    for (const sent_frame& f : written) total += f.size;
    return total;
  }
  bool client_has(std::size_t count) {
    return pair.wait([&](const paired_safe_channels::record& r) {
      return r.received_count[client] >= count + 1;  // and the desk's version
    });
  }

  std::atomic<bool> watching{false};
  std::mutex mutex;
  std::vector<sent_frame> frames;
  paired_safe_channels pair{options()};
};

// One send step hands over packets until send_window bytes have gone since
// the last report, the packet that reaches the mark included, and the rest
// waits queued for the next report; the payload arrives whole.
TEST_F(SafeChannelBatch, OneStepHandsOverUpToTheWindowAndTheRestFollowsTheReport) {
  const std::string big = body(4 * rptSafeChannel::send_window + 100, 'a');
  pair.send(desk, 3, big);

  const std::vector<sent_frame> handed = desk_frames();
  ASSERT_FALSE(handed.empty());
  const long long bytes = bytes_of(handed);
  // The desk's initial packet may still count against the window.
  EXPECT_GE(bytes, rptSafeChannel::send_window - 1024) << handed.size() << " packets";
  EXPECT_LT(bytes - handed.back().size, rptSafeChannel::send_window);
  EXPECT_EQ(pair.channel(desk).current_counters().queued_payloads, 1u);

  pair.pipe(pair.pipe_count() - 1)->release(desk);
  ASSERT_TRUE(client_has(1));
  const std::vector<std::string> heard = pair.read([](const paired_safe_channels::record& r) {
    const auto found = r.received[client].find(3);
    return found == r.received[client].end() ? std::vector<std::string>() : found->second;
  });
  EXPECT_EQ(heard, std::vector<std::string>{big});
  const long long expected_pieces = (static_cast<long long>(big.size()) + 1023) / 1024;
  EXPECT_EQ(static_cast<long long>(desk_frames().size()), expected_pieces);
}

// Packets chosen for one write follow the order a packet per report gives:
// the sub-channels with a priority first, then the round robin with its
// rr_next rule, piece by piece.
TEST_F(SafeChannelBatch, PrioritiesAndTheRoundRobinHoldWithinAWrite) {
  pair.channel(desk).set_priority(-5, 12);
  const std::string first = body(2 * rptSafeChannel::send_window, 'a');
  pair.send(desk, 3, first);
  const std::size_t before_release = desk_frames().size();

  struct later {
    int sub_channel;
    int size;
  };
  const std::vector<later> queued = {{7, 5000}, {-1, 10}, {12, 2100}, {3, 3000}, {9, 1}, {7, 1025}};
  for (const later& l : queued) pair.send(desk, l.sub_channel, body(l.size, 'k'));

  // The same queues served one packet at a time.
  vopa::safe_channel_queues reference;
  reference.set_priority(-100001, paired_safe_channels::control_sub_channel);
  reference.set_priority(-100000, paired_safe_channels::start_sub_channel);
  reference.set_priority(-5, 12);
  reference.push(3, vopa::netbuf::from_string(first));
  const auto serve = [&](int sub_channel) {
    const bool cut = sub_channel != paired_safe_channels::start_sub_channel;
    vopa::netbuf piece;
    const int flag = reference.front_piece(sub_channel, cut, piece);
    reference.pop_front(sub_channel, cut);
    return piece.size() + (flag < 0 ? 0 : static_cast<int>(vopa::safe_channel_trailer::bytes(flag).size()));
  };
  for (std::size_t i = 0; i < before_release; ++i) {
    int chosen = 0;
    ASSERT_TRUE(reference.choose(chosen));
    serve(chosen);
  }
  for (const later& l : queued) reference.push(l.sub_channel, vopa::netbuf::from_string(body(l.size, 'k')));
  std::vector<std::pair<int, int>> expected;
  int chosen = 0;
  while (reference.choose(chosen)) expected.emplace_back(chosen, serve(chosen));

  pair.pipe(pair.pipe_count() - 1)->release(desk);
  ASSERT_TRUE(client_has(1 + queued.size()));
  std::vector<std::pair<int, int>> written;
  const std::vector<sent_frame> all = desk_frames();
  for (std::size_t i = before_release; i < all.size(); ++i)
    written.emplace_back(all[i].sub_channel, all[i].size);
  EXPECT_EQ(written, expected);
}

}  // namespace
