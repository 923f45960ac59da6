/*
 * Tests both directions of the crash dump channel: the requests it builds and the sink calls its
 * reader makes from server replies. A message works as a stack of fields: whatever is pushed last
 * is popped first, so the command goes on last and comes off first. The request tests pop a built
 * message field by field and then expect it to be empty, which shows that no surplus field was
 * sent. The reply tests push fields in reverse reading order, hand the message to received and
 * compare what recording_sink noted.
 */
#include "relay/crashdump_channel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace {

using files_t = std::vector<std::map<std::string, std::string>>;

// Keeps the calls as text in one list, so a single comparison checks their kind, argument and
// order. The accepted ids are held apart because their own order matters too.
struct recording_sink : vopa::crashdumpChannelSink {
  std::vector<std::string> calls;
  std::vector<unsigned long long> accepted;

  void crashdump_received(const unsigned long long& id) override {
    calls.push_back("received " + std::to_string(id));
  }
  void crashdump_error(const unsigned long long& id) override {
    calls.push_back("error " + std::to_string(id));
  }
  void accept_crashdumps(const unsigned long long& number,
                         const std::vector<unsigned long long>& ids) override {
    calls.push_back("accept " + std::to_string(number));
    accepted = ids;
  }
};

// A server reply: the id, then the command.
vopa::netbuf reply(const std::string& command, unsigned long long id) {
  // The id goes in before the command because the reader needs the command first to know what else
  // to expect.
  vopa::netbuf message;
  vopa::vopa_packet<unsigned long long>::push(message, id);
  vopa::vopa_packet<std::string>::push(message, command);
  return message;
}

std::string pop_string(vopa::netbuf& message) {
  std::string text;
  vopa::vopa_packet<std::string>::pop(message, text);
  return text;
}

TEST(CrashdumpChannel, ServiceName) { EXPECT_EQ(vopa::crashdumpChannel::proto(), "CRASHDUMPS"); }

TEST(CrashdumpChannel, OfferWithoutSmallInformationCarriesListAndCommand) {
  files_t files{{{"file", "a.crash"}, {"size", "10"}, {"age", "5"}}, {{"file", "b.crash"}}};
  // An empty second argument adds no field at all, not even an empty one; the final empty() check
  // would fail on a leftover length byte.
  vopa::netbuf message = vopa::crashdumpChannel::accept_crashdumps(files, vopa::netbuf());

  EXPECT_EQ(pop_string(message), "accept_crashdumps");
  files_t read;
  vopa::vopa_packet<files_t>::pop(message, read);
  EXPECT_EQ(read, files);
  EXPECT_TRUE(message.empty());
}

TEST(CrashdumpChannel, OfferPutsSmallInformationBeforeTheList) {
  files_t files{{{"file", "a.crash"}}};
  vopa::netbuf message =
      vopa::crashdumpChannel::accept_crashdumps(files, vopa::netbuf::from_string("summary"));

  EXPECT_EQ(pop_string(message), "accept_crashdumps");
  files_t read;
  vopa::vopa_packet<files_t>::pop(message, read);
  EXPECT_EQ(read, files);
  vopa::netbuf info;
  vopa::vopa_packet<vopa::netbuf>::pop(message, info);
  EXPECT_EQ(info.to_string(), "summary");
  EXPECT_TRUE(message.empty());
}

TEST(CrashdumpChannel, UploadCarriesDataThenId) {
  // The id 0x1122334455 needs five bytes, so cutting it to 32 bits anywhere on the way would show
  // up as 0x22334455.
  vopa::netbuf message =
      vopa::crashdumpChannel::send_crashdump(0x1122334455ULL, vopa::netbuf::from_string("dump"));

  EXPECT_EQ(pop_string(message), "send_crashdump");
  unsigned long long id = 0;
  vopa::vopa_packet<unsigned long long>::pop(message, id);
  EXPECT_EQ(id, 0x1122334455ULL);
  vopa::netbuf data;
  vopa::vopa_packet<vopa::netbuf>::pop(message, data);
  EXPECT_EQ(data.to_string(), "dump");
  EXPECT_TRUE(message.empty());
}

TEST(CrashdumpChannel, EachReplyReachesItsSinkCall) {
  recording_sink sink;
  vopa::netbuf received = reply("crashdump_received", 7);
  vopa::crashdumpChannel::received(received, &sink);
  vopa::netbuf error = reply("crashdump_error", 8);
  vopa::crashdumpChannel::received(error, &sink);

  vopa::netbuf accept;
  // Pushed in the order list, number, command, so the reader meets the command, then 120, then the
  // ids. The id 0 in the middle checks that a zero is kept as an ordinary element.
  vopa::vopa_packet<std::vector<unsigned long long>>::push(accept, {3, 0, 9});
  vopa::vopa_packet<unsigned long long>::push(accept, 120);
  vopa::vopa_packet<std::string>::push(accept, "accept_crashdumps");
  vopa::crashdumpChannel::received(accept, &sink);

  EXPECT_EQ(sink.calls, (std::vector<std::string>{"received 7", "error 8", "accept 120"}));
  EXPECT_EQ(sink.accepted, (std::vector<unsigned long long>{3, 0, 9}));
}

TEST(CrashdumpChannel, UnknownCommandIsIgnoredAfterItsNumber) {
  recording_sink sink;
  vopa::netbuf message = reply("something_else", 1);
  vopa::crashdumpChannel::received(message, &sink);
  // The number is consumed even though the command is unknown, which is why the message ends up
  // empty while the sink hears nothing.
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(message.empty());
}

// Malformed server messages: every one throws the packet reader's exception
// and reaches no sink call.
TEST(CrashdumpChannel, MalformedRepliesThrowThePacketError) {
  vopa::netbuf no_number;
  vopa::vopa_packet<std::string>::push(no_number, "crashdump_received");
  vopa::netbuf unknown_without_number;
  vopa::vopa_packet<std::string>::push(unknown_without_number, "other");
  vopa::netbuf accept_without_list = reply("accept_crashdumps", 1);
  vopa::netbuf accept_short_list;
  vopa::vopa_packet<unsigned int>::push(accept_short_list, 3);  // count 3, no ids
  vopa::vopa_packet<unsigned long long>::push(accept_short_list, 1);
  vopa::vopa_packet<std::string>::push(accept_short_list, "accept_crashdumps");

  // The single byte 05 claims a number five bytes wide with nothing in front of it, so reading
  // fails before there is a command.
  std::vector<vopa::netbuf> cases{vopa::netbuf(), vopa::netbuf::from_string("\x05"), no_number,
                                  unknown_without_number, accept_without_list,
                                  accept_short_list};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    recording_sink sink;
    try {
      // Reading consumes the buffer, so each case is used once and gets a fresh sink. An exception
      // of another type is not caught here and fails the test.
      vopa::crashdumpChannel::received(cases[i], &sink);
      ADD_FAILURE() << "case " << i << " was accepted";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), vopa::packet_parse_e) << "case " << i;
    }
    EXPECT_TRUE(sink.calls.empty()) << "case " << i;
  }
}

TEST(CrashdumpChannel, NullSinkIsRefused) {
  // The reply itself is well formed, so the null sink is the only reason left for the exception.
  vopa::netbuf message = reply("crashdump_received", 1);
  EXPECT_THROW(vopa::crashdumpChannel::received(message, nullptr), vopa::exception);
}

}  // namespace
