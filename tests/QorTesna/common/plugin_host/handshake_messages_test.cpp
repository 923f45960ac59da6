#include "plugin_host/handshake_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qor_tesna::plugin_accept_struct;
using qor_tesna::plugin_acceptances;
using qor_tesna::plugin_channels;
using qor_tesna::plugin_req_struct;
using qor_tesna::plugin_requests;
using namespace std::string_literals;

std::vector<std::string> names_of(const plugin_requests& requests) {
  std::vector<std::string> names;
  for (const auto& r : requests) names.push_back(r.name);
  return names;
}

// The bytes a peer sends: records in ascending name order, each its name
// (bytes, then length) and its version, then the count, all as packet
// integers (magnitude bytes, then their number).
TEST(HandshakeMessages, RequestsAreWrittenInAscendingNameOrderWithTheCountLast) {
  const plugin_requests requests{{"b", 2}, {"a", 1}};
  EXPECT_EQ(qor_tesna::encode_requests(requests),
            "a\x01\x01"s "\x01\x01"s "b\x01\x01"s "\x02\x01"s "\x02\x01"s);

  const plugin_acceptances acceptances{{"talk", -3, true}};
  EXPECT_EQ(qor_tesna::encode_acceptances(acceptances),
            "talk\x04\x01"s "\x03\x81"s "T"s "\x01\x01"s);

  EXPECT_EQ(qor_tesna::encode_channels({{"b", 52}, {"a", -1}}),
            "a\x01\x01"s "\x01\x81"s "b\x01\x01"s "\x34\x01"s "\x02\x01"s);
  EXPECT_EQ(qor_tesna::encode_channels({}), "\x00"s);
}

TEST(HandshakeMessages, RecordsRunFromTheHighestNameAndKeepOnePerName) {
  // On a common prefix the longer name comes first; names compare as bytes.
  const plugin_requests requests{{"talk", 1}, {"talker", 2}, {"\xe9t", 3}, {"Talk", 4}};
  EXPECT_EQ(names_of(requests), (std::vector<std::string>{"\xe9t", "talker", "talk", "Talk"}));

  // A name the peer repeats: the record read first (written last) stays.
  std::string twice = "x\x01\x01"s "\x01\x01"s "x\x01\x01"s "\x02\x01"s "\x02\x01"s;
  const auto decoded = qor_tesna::decode_requests(twice);
  ASSERT_TRUE(decoded.complete);
  ASSERT_EQ(decoded.entries.size(), 1u);
  EXPECT_EQ(decoded.entries.begin()->version, 2);
}

TEST(HandshakeMessages, WhatIsWrittenReadsBack) {
  const plugin_requests requests{{"talk", 7}, {"courier", 0}, {"", -2147483647}};
  const auto r = qor_tesna::decode_requests(qor_tesna::encode_requests(requests));
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.entries.size(), 3u);
  for (auto a = requests.begin(), b = r.entries.begin(); a != requests.end(); ++a, ++b) {
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->version, b->version);
  }

  const plugin_acceptances acceptances{{"talk", 3, true}, {"desktop", 1, false}};
  const auto a = qor_tesna::decode_acceptances(qor_tesna::encode_acceptances(acceptances));
  EXPECT_TRUE(a.complete);
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries.begin()->name, "talk");
  EXPECT_TRUE(a.entries.begin()->ok);
  EXPECT_FALSE(a.entries.rbegin()->ok);

  const plugin_channels channels{{"talk", 52}, {"courier", -1}};
  const auto c = qor_tesna::decode_channels(qor_tesna::encode_channels(channels));
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(c.entries, channels);
}

// A payload that does not decode in full keeps the entries before the first
// bad one; an empty or garbled one gives none.
TEST(HandshakeMessages, GarbledPayloadsKeepTheEntriesDecodedBeforeTheFault) {
  const std::string two = qor_tesna::encode_channels({{"a", 60}, {"b", 62}});
  struct row {
    const char* what;
    std::string payload;
    std::size_t entries;
  };
  const std::vector<row> rows{
      {"empty", "", 0},
      {"count only, entries missing", "\x02\x01"s, 0},
      {"count larger than the entries", two.substr(0, two.size() - 2) + "\x03\x01"s, 2},
      {"first entry read is cut", two.substr(7), 0},
      {"second entry read is cut", two.substr(1), 1},
      {"count too wide", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x09"s, 0},
      {"huge count", "\xff\xff\xff\xff\xff\xff\xff\xff\x08"s, 0},
  };
  for (const auto& r : rows) {
    const auto decoded = qor_tesna::decode_channels(r.payload);
    EXPECT_FALSE(decoded.complete) << r.what;
    EXPECT_EQ(decoded.entries.size(), r.entries) << r.what;
  }
  // The entry read first is the highest name.
  const auto cut = qor_tesna::decode_channels(two.substr(1));
  ASSERT_EQ(cut.entries.size(), 1u);
  EXPECT_EQ(cut.entries.begin()->first, "b");

  // A bad ok byte ends the acceptances; a name longer than its bytes ends
  // the names.
  std::string bad_ok = qor_tesna::encode_acceptances({{"talk", 3, true}});
  bad_ok[bad_ok.size() - 3] = 'X';
  EXPECT_FALSE(qor_tesna::decode_acceptances(bad_ok).complete);
  const auto names = qor_tesna::decode_names("ab\x02\x01" "zz\x09\x01" "\x02\x01"s);
  EXPECT_FALSE(names.complete);
  EXPECT_TRUE(names.entries.empty());
  const auto good = qor_tesna::decode_names("ab\x02\x01" "c\x01\x01" "\x02\x01"s);
  EXPECT_TRUE(good.complete);
  EXPECT_EQ(good.entries, (std::set<std::string>{"ab", "c"}));
  EXPECT_TRUE(qor_tesna::decode_names("\x00"s).complete);
}

TEST(HandshakeMessages, TheCommandEndsAtTheFirstBlank) {
  struct row {
    std::string text, command, payload;
  };
  const std::vector<row> rows{
      {"req \x01 \x02", "req", "\x01 \x02"},
      {"init_ok", "init_ok", ""},
      {"check ", "check", ""},
      {"", "", ""},
      {" x", "", "x"},
  };
  for (const auto& r : rows) {
    const auto m = qor_tesna::split_handshake_message(r.text);
    EXPECT_EQ(m.command, r.command) << r.text;
    EXPECT_EQ(m.payload, r.payload) << r.text;
  }
}

}  // namespace
