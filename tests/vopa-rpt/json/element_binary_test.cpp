/*
 * Checks the binary form that element::push writes and element::pop reads, using worked bytes,
 * random trees and damaged or oversized input. The form is read from the back of the buffer, so an
 * element's kind stands after its content and an outer container's count and kind stand after its
 * items. Helpers turn trees into hex and back, or return the text of the exception that a read
 * throws. Strings and netbufs share one encoding, and a flag given to pop decides which of the two
 * the reader gets.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/exception.h"
#include "packet/packet.h"
#include "json/element.h"
#include "packet/packet_test_carriers.h"
#include "tree_text.h"

namespace {

using packet_test::bytes;
using packet_test::hex;
using tree_text::text;
using tree_text::tree;

std::string pushed(const qorjson::element& e) {
  vopa::netbuf out;
  e.push(out);
  return hex(out.to_string());
}

// Reads one element from the bytes and requires that nothing is left.
qorjson::element popped(const std::string& hex_bytes, bool strings_as_netbuf = false) {
  vopa::netbuf in = vopa::netbuf::from_string(bytes(hex_bytes));
  qorjson::element e;
  // Takes what it reads off the netbuf, so whatever remains afterwards was not part of the
  // element.
  e.pop(in, strings_as_netbuf);
  EXPECT_TRUE(in.empty()) << hex_bytes;
  return e;
}

// The text of the exception that reading the bytes throws.
std::string pop_failure(const std::string& raw_bytes, bool strings_as_netbuf = false) {
  vopa::netbuf in = vopa::netbuf::from_string(raw_bytes);
  qorjson::element e;
  try {
    // Only vopa::exception is caught; anything else, such as a failed allocation, escapes and
    // fails the test.
    e.pop(in, strings_as_netbuf);
  } catch (const vopa::exception& failure) {
    return failure.what();
  }
  // A marker that callers compare with, so it must differ from the real failure texts.
  return "no failure";
}

TEST(element_binary, WorkedBytesBothWays) {
  struct test_case {
    const char* tree;
    const char* hex;
  };
  // Each row is used both ways, so the tree must be spelled exactly as text() prints it. In the
  // -300 row, 300 is 0x012c stored low byte first as "2c 01", and "82" gives two bytes with the
  // top bit marking the minus sign.
  const test_case cases[] = {
      {R"({"a":1})", "01 01 04 01 61 01 01 01 01 03 01"},
      {R"(["x",null])", "00 78 01 01 01 01 02 01 02 01"},
      {"null", "00"},
      {"-300", "2c 01 82 04 01"},
      {R"("")", "00 01 01"},
      {"[]", "00 02 01"},
      {"{}", "00 03 01"},
      {R"({"e":{},"k":[1,"v"]})", "00 03 01 65 01 01 76 01 01 01 01 01 01 04 01 02 01 02 01 6b 01 01 02 01 03 01"},
  };
  for (const test_case& test : cases) {
    EXPECT_EQ(pushed(tree(test.tree)), test.hex) << test.tree;
    EXPECT_EQ(text(popped(test.hex)), test.tree) << test.hex;
  }
}

TEST(element_binary, NetbufTravelsAsAString) {
  qorjson::element e;
  e.make_netbuf().append("ab");
  // Nothing in the bytes tells that this was a netbuf, so the same bytes are read below once as
  // each kind.
  EXPECT_EQ(pushed(e), "61 62 02 01 01 01");

  const qorjson::element as_string = popped("61 62 02 01 01 01", false);
  EXPECT_EQ(as_string.kind(), qorjson::kind_string);
  EXPECT_EQ(text(as_string), R"("ab")");
  const qorjson::element as_netbuf = popped("61 62 02 01 01 01", true);
  EXPECT_EQ(text(as_netbuf), R"(nb"ab")");

  // The flag also holds for strings inside containers, while object keys stay plain strings.
  const qorjson::element nested = popped(pushed(tree(R"({"a":["x"]})")), true);
  EXPECT_EQ(text(nested), R"({"a":[nb"x"]})");
}

// The script text is parsed when it is pushed, so the bytes equal those of the tree and the reader
// cannot tell the difference.
TEST(element_binary, RawJavascriptTravelsAsTheTreeItDescribes) {
  qorjson::element raw;
  raw.make_raw_javascript() = R"({"a":1})";
  EXPECT_EQ(pushed(raw), "01 01 04 01 61 01 01 01 01 03 01");
  qorjson::element raw_nb;
  raw_nb.make_raw_javascript_nb().append("[1]");
  EXPECT_EQ(pushed(raw_nb), pushed(tree("[1]")));
}

TEST(element_binary, PopAddsToContainersItIsGiven) {
  vopa::netbuf in = vopa::netbuf::from_string(bytes(pushed(tree(R"({"b":2})"))));
  qorjson::element e = tree(R"({"a":1})");
  // The target is not cleared first: an object keeps its members and gains those read. To get just
  // what was sent, pop into a new element.
  e.pop(in, false);
  EXPECT_EQ(text(e), R"({"a":1,"b":2})");
}

// A tree of every kind that travels, built from a seeded generator.
qorjson::element random_tree(std::mt19937& random, int depth) {
  qorjson::element e;
  // At depth 0 only the four leaf kinds can be chosen, which ends the recursion.
  const int choice = static_cast<int>(random() % (depth > 0 ? 6 : 4));
  switch (choice) {
    case 0:
      break;
    case 1: {
      std::string s(random() % 12, '\0');
      // Any byte value may occur, including zero, so lengths must be honoured rather than
      // terminators.
      for (char& c : s) c = static_cast<char>(random());
      e.make_string() = s;
      break;
    }
    case 2: {
      // Shifted by at least 1, so that the negation below cannot overflow.
      const int shift = 1 + static_cast<int>(random() % 63);
      // Two 32-bit draws make 64 bits, and the random shift spreads the sizes from 63 bits down to
      // one.
      e.make_number() = static_cast<long long>((static_cast<unsigned long long>(random()) << 32 |
                                                random()) >> shift) * (random() % 2 ? 1 : -1);
      break;
    }
    case 3:
      e.make_netbuf().append(std::string(random() % 5, 'n'));
      break;
    case 4: {
      const int items = static_cast<int>(random() % 6);
      for (int i = 0; i < items; ++i) e.make_array().push_back(random_tree(random, depth - 1));
      // With no items the loop never touches the element; this call makes it an empty array. An
      // array already filled is kept.
      e.make_array();
      break;
    }
    default: {
      const int entries = static_cast<int>(random() % 6);
      e.make_object();
      for (int i = 0; i < entries; ++i) {
        // There are ten possible keys, so one may repeat and replace its entry, leaving fewer
        // entries than were drawn.
        e.make_object()["k" + std::to_string(random() % 10)] = random_tree(random, depth - 1);
      }
    }
  }
  return e;
}

TEST(element_binary, RandomTreesSurviveTheRoundTrip) {
  // A fixed seed repeats the same sequence of draws on each run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    const qorjson::element original = random_tree(random, 6);
    vopa::netbuf buffer;
    original.push(buffer);
    for (bool strings_as_netbuf : {false, true}) {
      // A copy, because pop consumes its input and the buffer is read a second time with the other
      // flag.
      vopa::netbuf in(buffer);
      qorjson::element read;
      read.pop(in, strings_as_netbuf);
      // Holds for both flags because equal treats a string and a netbuf with the same bytes as
      // equal.
      EXPECT_TRUE(read.equal(original)) << text(original) << " read as " << text(read);
      EXPECT_TRUE(in.empty());
    }
  }
}

TEST(element_binary, UnknownKindsFail) {
  // Each row holds a kind and no content, so the failure must come from the kind itself.
  for (const char* kind : {"05 01", "06 01", "07 01", "08 01", "01 81", "ff ff ff 7f 04"}) {
    EXPECT_EQ(pop_failure(bytes(kind)), ":Error in 'pop'") << kind;
  }
}

// Every cut of a valid message, from the front (the reader's far end) or at
// the back, fails cleanly or reads a smaller valid element.
TEST(element_binary, TruncatedInputNeverCrashes) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    vopa::netbuf buffer;
    random_tree(random, 5).push(buffer);
    const std::string whole = buffer.to_string();
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
      // Drops bytes from the front, which are read last, so the reader starts normally and then
      // runs short.
      const std::string failure = pop_failure(whole.substr(cut));
      EXPECT_TRUE(failure == vopa::packet_parse_e || failure == vopa::packet_number_too_big_e ||
                  failure == ":Error in 'pop'" || failure == "no failure")
          << failure;
      // Cutting the back changes which bytes are taken for the kind, so no particular outcome is
      // required, only that the call returns.
      pop_failure(whole.substr(0, whole.size() - cut));
    }
  }
}

TEST(element_binary, HostileCountsFailWithoutAllocatingWhatTheyClaim) {
  struct test_case {
    const char* what;
    const char* hex;
  };
  // Each length or count is far larger than the bytes present, or negative. The reader has to run
  // out of input and report a parse error; reserving memory for the claim could raise an exception
  // that pop_failure does not catch.
  const test_case cases[] = {
      {"array of 2^64-1 items", "00 ff ff ff ff ff ff ff ff 08 02 01"},
      {"object of 2^64-1 entries", "00 00 ff ff ff ff ff ff ff ff 08 03 01"},
      {"array of 2^63 items", "00 00 00 00 00 00 00 00 80 08 02 01"},
      {"string of 2^31-1 bytes", "61 ff ff ff 7f 04 01 01"},
      {"string with a negative length", "61 01 81 01 01"},
  };
  for (const test_case& test : cases) {
    EXPECT_EQ(pop_failure(bytes(test.hex)), vopa::packet_parse_e) << test.what;
  }
}

// A string's length is in the signed 32-bit form whichever element is made
// of it, so more than four length bytes, or 2^31 and above, is too big.
TEST(element_binary, StringLengthsBeyondSigned32BitAreTooBig) {
  struct test_case {
    const char* what;
    const char* hex;
  };
  // The first row fails on the number of length bytes although its value is just 1. The others use
  // four bytes but exceed 2^31 - 1, the largest length accepted as a number in the test above.
  const test_case cases[] = {
      {"length 1 in five bytes", "61 01 00 00 00 00 05 01 01"},
      {"length 2^31", "61 00 00 00 80 04 01 01"},
      {"length 2^32-1", "61 ff ff ff ff 04 01 01"},
  };
  for (const test_case& test : cases) {
    for (const bool strings_as_netbuf : {false, true}) {
      EXPECT_EQ(pop_failure(bytes(test.hex), strings_as_netbuf), vopa::packet_number_too_big_e)
          << test.what << (strings_as_netbuf ? ", as netbuf" : ", as string");
    }
  }
}

// Nested containers: the encoding of `levels` arrays, each holding the next.
std::string nested_array_bytes(int levels) {
  // Starts with the innermost, empty array. Each step appends a count of one and the array kind,
  // because the outer container is read first and so stands last.
  std::string out = bytes("00 02 01");
  for (int i = 1; i < levels; ++i) out += bytes("01 01 02 01");
  return out;
}

TEST(element_binary, NestingIsCappedAtTheDepthLimit) {
  vopa::netbuf at_limit = vopa::netbuf::from_string(nested_array_bytes(qorjson::max_depth));
  qorjson::element e;
  e.pop(at_limit, false);
  EXPECT_TRUE(at_limit.empty());
  vopa::netbuf again;
  e.push(again);
  EXPECT_EQ(again.to_string(), nested_array_bytes(qorjson::max_depth));

  const std::string too_deep = nested_array_bytes(qorjson::max_depth + 1);
  // The search is anchored at position 0, making it a prefix test: the message may go on after
  // this text.
  EXPECT_EQ(std::string(pop_failure(too_deep)).rfind(":Error in 'pop'", 0), 0u);
  // A hostile peer may claim far more.
  EXPECT_EQ(std::string(pop_failure(nested_array_bytes(200000))).rfind(":Error in 'pop'", 0), 0u);

  std::string deep_objects = bytes("00 03 01");
  // Wraps the empty object max_depth times under the key "k", giving max_depth + 1 levels, one too
  // many.
  for (int i = 0; i < qorjson::max_depth; ++i) deep_objects += bytes("6b 01 01 01 01 03 01");
  EXPECT_EQ(std::string(pop_failure(deep_objects)).rfind(":Error in 'pop'", 0), 0u);
}

TEST(element_binary, PushStopsBeyondTheDepthLimit) {
  qorjson::element deep;
  qorjson::element* current = &deep;
  // The pointer stays valid because each array receives just one item.
  for (int i = 0; i < qorjson::max_depth; ++i) current = &current->make_array().emplace_back();
  current->make_array();
  vopa::netbuf out;
  try {
    deep.push(out);
    FAIL() << "a tree deeper than the limit was written";
  } catch (const vopa::exception& failure) {
    EXPECT_EQ(std::string(failure.what()).rfind(":Error in 'push'", 0), 0u) << failure.what();
  }
}

}  // namespace
