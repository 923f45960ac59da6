// Messages from a link, or from raw bytes a peer writes, through a server to
// its receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc2/ipc2.h"
#include "ipc2/link_fixture.h"
#include "ipc2/socket_link.h"
#include "netbuf/netbuf.h"
#include "tls/log_capture.h"

namespace {

using ipc2_test::frame;
using ipc2_test::frame_of_length;
using ipc2_test::raw_client;
using ipc2_test::served_folder;

struct link_closer {
  void operator()(vopa::ipc2::ipc2_socket_link* link) const { vopa::ipc2::destroy(link); }
};
using link_ptr = std::unique_ptr<vopa::ipc2::ipc2_socket_link, link_closer>;

// A payload of many pieces, as a netbuf built by appending holds it.
vopa::netbuf pieces_of(const std::string& bytes, std::size_t piece) {
  vopa::netbuf buffer;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    vopa::netbuf part = vopa::netbuf::from_string(bytes.substr(at, piece));
    buffer.append(part);
  }
  return buffer;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// Messages larger than one read and made of many pieces arrive once, whole
// and in order; the link's close ends the connection once.
TEST(Ipc2Link, MessagesArriveWholeAndInOrder) {
  served_folder served;
  link_ptr link(served.connect());
  ASSERT_TRUE(link);
  const std::vector<std::string> sent = {pattern(8193), "x", pattern(300000), pattern(1)};
  EXPECT_TRUE(vopa::ipc2::send(link.get(), vopa::netbuf::from_string(sent[0]), true));
  EXPECT_TRUE(vopa::ipc2::send(link.get(), vopa::netbuf::from_string(sent[1]), true));
  EXPECT_TRUE(vopa::ipc2::send(link.get(), pieces_of(sent[2], 100), true));  // 3000 pieces
  EXPECT_TRUE(vopa::ipc2::send(link.get(), vopa::netbuf::from_string(sent[3]), true));
  ASSERT_TRUE(served.receiver->wait_for_messages(sent.size()));
  vopa::ipc2::close(link.get());
  ASSERT_TRUE(served.receiver->wait_for_broken(1));
  EXPECT_EQ(served.receiver->messages(), sent);
  EXPECT_EQ(served.receiver->broken_count(), 1);
}

// Senders on several threads share one link: every frame goes out whole,
// each thread's in its order.
TEST(Ipc2Link, ConcurrentSendersNeverInterleaveFrames) {
  constexpr int senders = 4;
  constexpr int per_sender = 40;
  served_folder served;
  link_ptr link(served.connect());
  ASSERT_TRUE(link);
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < per_sender; ++i) {
        // Large enough to need several writes; the first byte names the
        // sender, the second the message.
        std::string payload(100000 + 1000 * i, static_cast<char>('a' + s));
        payload[1] = static_cast<char>(i);
        EXPECT_TRUE(vopa::ipc2::send(link.get(), vopa::netbuf::from_string(payload), true));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(served.receiver->wait_for_messages(senders * per_sender));
  int next[senders] = {};
  for (const std::string& m : served.receiver->messages()) {
    const int s = m[0] - 'a';
    ASSERT_TRUE(s >= 0 && s < senders);
    const int i = m[1];
    EXPECT_EQ(i, next[s]++);
    std::string expected(100000 + 1000 * i, m[0]);
    expected[1] = static_cast<char>(i);
    EXPECT_TRUE(m == expected) << "message " << i << " of sender " << s << " is mixed";
  }
}

// Two frames cut at every offset, each piece read by the server before the
// next is written: every cut gives the same two messages.
TEST(Ipc2Link, FramesCutAtEveryOffsetArriveWhole) {
  served_folder served;
  raw_client client(served.socket_path());
  ASSERT_TRUE(client.connected);
  const std::string stream = frame("first message") + frame("2nd");
  std::vector<std::string> expected;
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    ASSERT_TRUE(client.write(stream.substr(0, cut)));
    ASSERT_TRUE(client.wait_until_read()) << cut;
    ASSERT_TRUE(client.write(stream.substr(cut)));
    expected.push_back("first message");
    expected.push_back("2nd");
  }
  ASSERT_TRUE(served.receiver->wait_for_messages(expected.size()));
  EXPECT_EQ(served.receiver->messages(), expected);
  EXPECT_EQ(served.receiver->broken_count(), 0);
}

// A peer that goes away inside a frame: one end, no partial message.
TEST(Ipc2Link, PeerClosingInsideAFrameEndsOnce) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
  } cases[] = {
      {"inside the length", frame_of_length(9).substr(0, 3), {}},
      {"inside the payload", frame_of_length(9, "1234"), {}},
      {"after a whole frame", frame("whole") + frame_of_length(5).substr(0, 7), {"whole"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served_folder served;
    {
      raw_client client(served.socket_path());
      ASSERT_TRUE(client.write(c.bytes));
    }
    ASSERT_TRUE(served.receiver->wait_for_broken(1));
    EXPECT_EQ(served.receiver->messages(), c.messages);
    served.stop();
    EXPECT_EQ(served.receiver->broken_count(), 1);
  }
}

// Lengths no frame may have close the connection before any payload is
// taken; the frame before still counts.
TEST(Ipc2Link, BadLengthsCloseTheConnection) {
  const std::int64_t cap = static_cast<std::int64_t>(vopa::ipc2::max_frame);
  for (std::int64_t length : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1} << 40, cap + 1}) {
    SCOPED_TRACE(length);
    served_folder served;
    raw_client client(served.socket_path());
    ASSERT_TRUE(client.write(frame("fine") + frame_of_length(length)));
    EXPECT_EQ(client.wait_for_end(), raw_client::end::closed_after_reading);
    ASSERT_TRUE(served.receiver->wait_for_broken(1));
    EXPECT_EQ(served.receiver->messages(), std::vector<std::string>{"fine"});
  }
}

// Sends that cannot be a frame, or cannot go out, fail and write nothing.
TEST(Ipc2Link, RefusedSendsWriteNothing) {
  served_folder served;
  link_ptr link(served.connect());
  ASSERT_TRUE(link);
  log_capture log;

  EXPECT_FALSE(vopa::ipc2::send(link.get(), vopa::netbuf(), true));
  EXPECT_EQ(log.ending("ipc_link: failed to send command: Message too long").size(), 1u);

  std::vector<char> huge(vopa::ipc2::max_frame + 1, 'h');
  vopa::netbuf over_cap;
  over_cap.append_raw_static(huge.data(), static_cast<int>(huge.size()), false);
  EXPECT_FALSE(vopa::ipc2::send(link.get(), over_cap, false));
  EXPECT_EQ(log.matching("failed to send command").size(), 1u);  // no flag, no line

  EXPECT_FALSE(vopa::ipc2::send(nullptr, vopa::netbuf::from_string("x"), true));

  vopa::ipc2::close(link.get());
  vopa::ipc2::close(link.get());  // a second close does nothing
  EXPECT_FALSE(vopa::ipc2::send(link.get(), vopa::netbuf::from_string("late"), true));
  EXPECT_EQ(log.ending("ipc_link: failed to send command: Bad file descriptor").size(), 1u);

  ASSERT_TRUE(served.receiver->wait_for_broken(1));
  EXPECT_TRUE(served.receiver->messages().empty());
}

}  // namespace
