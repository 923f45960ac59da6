/*
 * Checks the queues, trailers and reassembly of the safe channel in memory, with no connection or
 * threads. Outgoing payloads are pushed per sub-channel, a chooser names the sub-channel to serve
 * next, and the front packet is read and then popped, either whole or as a piece with a trailer.
 * Incoming pieces go through the reassembly with their flags until a payload is complete. Most
 * checks are tables whose rows each start from fresh objects, so no state passes from one row to
 * the next.
 */
#include <gtest/gtest.h>

#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "support/exception_text.h"
#include "support/hex_text.h"
#include "vopa-conn-qortesna/safe_channel_queues.h"
#include "vopa-conn-qortesna/safe_channel_trailer.h"

namespace {

using qor_test::hex;
using vopa::netbuf;

// The letters repeat every 26 bytes, which does not divide 1024: the second piece starts at 'k'
// (1024 % 26 = 10) and the third at 'u', so swapped or repeated pieces change the joined text.
std::string body(int size) {
  std::string text;
  for (int i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Expected length without the trailer, and the flag: 0 for an uncut payload, 1 when more pieces
// follow, 2 for the last piece.
struct piece {
  int length;
  int flag;
};

struct cut_case {
  int size;
  std::vector<piece> pieces;
};
// GoogleTest finds this overload through the type's namespace and uses it to describe a failing
// row.
void PrintTo(const cut_case& c, std::ostream* os) { *os << c.size << " bytes"; }


class TrailerTable : public testing::TestWithParam<cut_case> {};

// A payload leaves its queue in pieces of 1024 bytes, each with the trailer
// of its flag; taking the trailers off gives the payload back.
TEST_P(TrailerTable, CutsOnTheWayOut) {
  const cut_case& c = GetParam();
  vopa::safe_channel_queues queues;
  queues.push(5, netbuf::from_string(body(c.size)));

  std::string joined;
  std::vector<piece> seen;
  while (!queues.empty()) {
    int chosen = 0;
    ASSERT_TRUE(queues.choose(chosen));
    ASSERT_EQ(chosen, 5);
    // Reading the front leaves it queued; the pop with the same arguments is what moves the loop
    // on.
    netbuf packet = queues.front_packet(5, true);
    queues.pop_front(5, true);
    const std::string wire = packet.to_string();
    const int flag = vopa::safe_channel_trailer::take(packet);
    // take() shortens the packet to its payload, so whatever the earlier copy holds beyond that
    // size is the trailer.
    const std::string trailer = wire.substr(packet.size());
    EXPECT_EQ(hex(trailer), flag == 0 ? "00 01 01" : flag == 1 ? "01 01 02 01" : "02 01 02 01");
    seen.push_back(piece{packet.size(), flag});
    joined += packet.to_string();
  }
  // Has to stop the test on a mismatch, since the loop below indexes both vectors by the same i.
  ASSERT_EQ(seen.size(), c.pieces.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].length, c.pieces[i].length) << "piece " << i;
    EXPECT_EQ(seen[i].flag, c.pieces[i].flag) << "piece " << i;
  }
  EXPECT_EQ(joined, body(c.size));
}

// An empty payload still leaves as one piece, and exactly 1024 bytes stay uncut with flag 0; one
// byte more gives 1024 with flag 1 and 1 with flag 2.
INSTANTIATE_TEST_SUITE_P(Sizes, TrailerTable,
                         testing::Values(cut_case{0, {{0, 0}}}, cut_case{1, {{1, 0}}},
                                         cut_case{1024, {{1024, 0}}},
                                         cut_case{1025, {{1024, 1}, {1, 2}}},
                                         cut_case{2048, {{1024, 1}, {1024, 2}}},
                                         cut_case{3000, {{1024, 1}, {1024, 1}, {952, 2}}}));

TEST(Trailer, UncutPayloadLeavesWholeAndAPartlyCutOneLeavesItsRest) {
  vopa::safe_channel_queues queues;
  queues.push(5, netbuf::from_string(body(3000)));
  EXPECT_EQ(queues.front_packet(5, false).to_string(), body(3000));
  // Removes only the first 1024 bytes, so the payload stays at the front with 1976 left;
  // byte_count leaves trailers out.
  queues.pop_front(5, true);
  EXPECT_EQ(queues.front_packet(5, false).to_string(), body(3000).substr(1024));
  EXPECT_EQ(queues.byte_count(), 3000 - 1024);
}

TEST(Trailer, PacketWithoutATrailerIsRefused) {
  for (const std::string& bad : {std::string(), std::string("\x05"), std::string("ab\x09\x01")}) {
    netbuf packet = netbuf::from_string(bad);
    EXPECT_NE(qor_test::failure_of([&] { vopa::safe_channel_trailer::take(packet); }), "")
        << hex(bad);
  }
}

struct choice_case {
  std::set<int> queued;
  int rr_before;
  int chosen;
  int rr_after;
};
void PrintTo(const choice_case& c, std::ostream* os) {
  *os << "queued";
  for (int sub_channel : c.queued) *os << " " << sub_channel;
  *os << " rr_next " << c.rr_before;
}


class ChooserTable : public testing::TestWithParam<choice_case> {};

// The reserved sub-channels go first; the rest round robin from rr_next,
// where a sub-channel above a gap is chosen once for every number in the
// gap.
TEST_P(ChooserTable, Chooses) {
  const choice_case& c = GetParam();
  vopa::safe_channel_queues queues;
  // The priority comes first and the sub-channel second; the lower number wins, so -2 goes ahead
  // of -1.
  queues.set_priority(-100001, -2);
  queues.set_priority(-100000, -1);
  for (int sub_channel : c.queued) queues.push(sub_channel, netbuf::from_string("x"));
  queues.rr_next = c.rr_before;
  int chosen = 0;
  ASSERT_TRUE(queues.choose(chosen));
  EXPECT_EQ(chosen, c.chosen);
  EXPECT_EQ(queues.rr_next, c.rr_after);
}

std::vector<choice_case> choices() {
  // A reserved choice leaves rr_next alone. From 8 nothing queued lies at or above it, so the
  // choice wraps to 3 and rr_next becomes 4. From -9 the choice is -5, yet rr_next only moves one
  // step, to -8.
  std::vector<choice_case> rows = {
      {{-1, 3, 7}, 0, -1, 0},  {{-2, -1, 3}, 5, -2, 5}, {{3, 7}, 8, 3, 4},
      {{3, 7}, 100, 3, 4},     {{-5, 3}, 4, -5, -4},    {{-5, 3}, -9, -5, -8},
  };
  // Without a wrap rr_next rises by one whatever was chosen: 4, 5, 6 and 7 each choose 7, and only
  // then does 8 wrap.
  for (int rr = 0; rr <= 7; ++rr) rows.push_back({{3, 7}, rr, rr <= 3 ? 3 : 7, rr + 1});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Queued, ChooserTable, testing::ValuesIn(choices()));

TEST(Chooser, LowestPriorityWinsAndNothingQueuedChoosesNothing) {
  vopa::safe_channel_queues queues;
  int chosen = 0;
  EXPECT_FALSE(queues.choose(chosen));
  queues.set_priority(-100000, -1);
  queues.set_priority(5, 9);
  queues.set_priority(7, 3);
  queues.set_priority(-200000, 3);  // entered twice: the lower counts
  queues.push(9, netbuf::from_string("x"));
  queues.push(-1, netbuf::from_string("x"));
  queues.push(3, netbuf::from_string("x"));
  std::vector<int> order;
  while (queues.choose(chosen)) {
    order.push_back(chosen);
    queues.pop_front(chosen, false);
  }
  // Sub-channel 3 counts as -200000, ahead of -1 at -100000 and 9 at 5. Had its first entry, 7,
  // counted, it would come last.
  EXPECT_EQ(order, (std::vector<int>{3, -1, 9}));
}

struct arrival {
  int sub_channel;
  int flag;
  std::string piece;
};

// The limit bounds the bytes gathered for one sub-channel, and the arrivals of a row share one
// reassembly.
struct reassembly_case {
  const char* name;
  std::size_t limit;
  std::vector<arrival> arrivals;
  // One entry per arrival: the payload it completes, "-" for none, "!" for
  // an overflow.
  std::vector<std::string> outcome;
};
void PrintTo(const reassembly_case& c, std::ostream* os) { *os << c.name; }


class ReassemblyTable : public testing::TestWithParam<reassembly_case> {};

TEST_P(ReassemblyTable, Delivers) {
  const reassembly_case& c = GetParam();
  vopa::safe_channel_reassembly reassembly(c.limit);
  std::vector<std::string> outcome;
  for (const arrival& a : c.arrivals) {
    netbuf payload;
    try {
      outcome.push_back(reassembly.add(a.sub_channel, a.flag, netbuf::from_string(a.piece), payload)
                            ? payload.to_string()
                            : "-");
    } catch (const vopa::safe_channel_reassembly::overflow&) {
      // The loop carries on with the same reassembly, so a row also shows what an overflow leaves
      // behind.
      outcome.push_back("!");
    }
  }
  EXPECT_EQ(outcome, c.outcome);
}

// Reaching the limit is allowed (2 + 2 = 4), passing it is not: 3 + 2 = 5 throws and drops "abc"
// too, so the later "f" completes alone. A flag 0 piece is delivered at once without disturbing a
// payload half gathered on its sub-channel. Row names become test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pieces, ReassemblyTable,
    testing::Values(
        reassembly_case{"more_then_last", 100, {{3, 1, "ab"}, {3, 1, "cd"}, {3, 2, "ef"}},
                        {"-", "-", "abcdef"}},
        reassembly_case{"whole_between", 100, {{3, 1, "ab"}, {3, 0, "x"}, {3, 2, "c"}},
                        {"-", "x", "abc"}},
        reassembly_case{"interleaved", 100,
                        {{3, 1, "a"}, {4, 1, "b"}, {3, 2, "c"}, {4, 2, "d"}},
                        {"-", "-", "ac", "bd"}},
        reassembly_case{"last_alone", 100, {{3, 2, "z"}}, {"z"}},
        reassembly_case{"unknown_flag_is_whole", 100, {{3, 1, "a"}, {3, 7, "q"}, {3, 2, "b"}},
                        {"-", "q", "ab"}},
        reassembly_case{"up_to_the_limit", 4, {{3, 1, "ab"}, {3, 2, "cd"}}, {"-", "abcd"}},
        reassembly_case{"over_the_limit_drops_the_rest", 4,
                        {{3, 1, "abc"}, {3, 1, "de"}, {3, 2, "f"}}, {"-", "!", "f"}},
        reassembly_case{"limit_is_per_sub_channel", 4,
                        {{3, 1, "abc"}, {4, 1, "xyz"}, {3, 2, "d"}, {4, 2, "w"}},
                        {"-", "-", "abcd", "xyzw"}}),
    [](const testing::TestParamInfo<reassembly_case>& info) { return info.param.name; });

}  // namespace
