/*
 * Pins down the byte form of vopa_packet values and how it is read back, with the typed tests
 * running once for each carrier type. A value is appended at the end of the carrier and taken from
 * the end, so reads run in the opposite order to writes. A number is its magnitude, low byte
 * first, then a count byte whose top bit marks a negative; strings and containers put their
 * contents first and their length or count after them. The fixture converts between hex text and
 * carriers, and the tests compare bytes, values and error texts.
 */
#include "packet/packet.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "packet/packet_containers.h"
#include "packet_test_carriers.h"

namespace {

using packet_test::bytes;
using packet_test::first_piece;
using packet_test::hex;

// Typed tests reach these helpers through this->, and those with an explicit T through
// this->template, because the base class depends on the type parameter.
template <class Carrier>
class packet : public testing::Test {
 protected:
  using C = typename Carrier::type;

  static C make(const std::string& hex_bytes) { return Carrier::make(bytes(hex_bytes)); }
  static std::string contents(const C& c) { return hex(Carrier::contents(c)); }

  template <class T>
  static std::string written(const T& value) {
    C c = Carrier::make("");
    vopa::vopa_packet<T>::push(c, value);
    return contents(c);
  }

  // Reads a T from the bytes and requires that nothing is left.
  template <class T>
  static T read(const std::string& hex_bytes) {
    C c = make(hex_bytes);
    T value{};
    vopa::vopa_packet<T>::pop(c, value);
    // Leftover bytes fail the test, since a reader that takes too few would shift the values read
    // after it.
    EXPECT_EQ(contents(c), "") << hex_bytes;
    return value;
  }

  // The text of the exception that reading a T from the bytes throws.
  template <class T>
  static std::string failure(const std::string& hex_bytes) {
    C c = make(hex_bytes);
    T value{};
    try {
      vopa::vopa_packet<T>::pop(c, value);
    } catch (const vopa::exception& e) {
      return e.what();
    }
    return "no failure";
  }
};

using carriers = testing::Types<packet_test::string_carrier, packet_test::netbuf_carrier,
                                packet_test::split_netbuf_carrier>;
TYPED_TEST_SUITE(packet, carriers);

// For a netbuf, the lookup of == when worked is instantiated searches vopa but not this namespace,
// so this operator has to stay declared above worked.
bool operator==(const vopa::netbuf& a, const vopa::netbuf& b) { return a.to_string() == b.to_string(); }

// One case of the worked bytes: a value written gives the bytes, and the
// bytes read back give the value.
template <class C>
struct worked_case {
  std::string name;
  std::string hex;
  std::function<void(C&)> push;
  std::function<bool(C&)> pop_equals;
};

// T is deduced from the value and then hidden behind the two functions, so cases of different
// types fit in one vector. Both lambdas copy the value because the argument may be a temporary.
template <class C, class T>
worked_case<C> worked(const std::string& name, const T& value, const std::string& hex) {
  return {name, hex, [value](C& c) { vopa::vopa_packet<T>::push(c, value); },
          [value](C& c) {
            T read{};
            vopa::vopa_packet<T>::pop(c, read);
            return read == value;
          }};
}

// Casts and literal suffixes in the table choose the integer type under test.
template <class C>
std::vector<worked_case<C>> worked_cases() {
  using str = std::string;
  // 300 is 0x12c: the bytes 2c 01, then the count 02; -300 has the same bytes with the count 82.
  // As the sign sits in the count byte, 128 needs one magnitude byte, and zero is a lone 00. In a
  // vector or set the last element is written first, so popping meets the count, then a, then b. A
  // map entry is its key and then its value, so the value is popped first.
  return {
      worked<C>("signed 0", 0, "00"),
      worked<C>("signed 1", 1, "01 01"),
      worked<C>("signed -1", -1, "01 81"),
      worked<C>("signed 128", 128, "80 01"),
      worked<C>("signed 300", 300, "2c 01 02"),
      worked<C>("signed -300", -300, "2c 01 82"),
      worked<C>("signed 2^31-1", INT_MAX, "ff ff ff 7f 04"),
      worked<C>("unsigned 65535", static_cast<unsigned short>(65535), "ff ff 02"),
      worked<C>("long long 0", 0LL, "00"),
      worked<C>("long 0", 0L, "00"),
      worked<C>("unsigned short 0", static_cast<unsigned short>(0), "00"),
      worked<C>("unsigned 0", 0u, "00"),
      worked<C>("unsigned long 0", 0UL, "00"),
      worked<C>("unsigned long long 0", 0ULL, "00"),
      worked<C>("unsigned 2^32-1", 4294967295u, "ff ff ff ff 04"),
      worked<C>("long long 2^63-1", LLONG_MAX, "ff ff ff ff ff ff ff 7f 08"),
      worked<C>("long long -(2^63-1)", -LLONG_MAX, "ff ff ff ff ff ff ff 7f 88"),
      worked<C>("unsigned long long 2^64-1", ULLONG_MAX, "ff ff ff ff ff ff ff ff 08"),
      worked<C>("true", true, "54"),
      worked<C>("false", false, "46"),
      worked<C>("the string abc", str("abc"), "61 62 63 03 01"),
      worked<C>("empty string", str(), "00"),
      worked<C>("netbuf abc", vopa::netbuf::from_string("abc"), "61 62 63 03 01"),
      worked<C>("vector of the strings a, b", std::vector<str>{"a", "b"},
                "62 01 01 61 01 01 02 01"),
      worked<C>("map from k to v", std::map<str, str>{{"k", "v"}}, "6b 01 01 76 01 01 01 01"),
      worked<C>("set of the strings a, b", std::set<str>{"a", "b"}, "62 01 01 61 01 01 02 01"),
      worked<C>("empty vector", std::vector<int>(), "00"),
  };
}

TYPED_TEST(packet, WorkedBytesBothWays) {
  using C = typename TypeParam::type;
  for (const worked_case<C>& test : worked_cases<C>()) {
    C written = TypeParam::make("");
    test.push(written);
    EXPECT_EQ(this->contents(written), test.hex) << test.name;

    // Reading starts from the listed bytes and not from what was just written, so matching
    // mistakes in push and pop cannot cancel out.
    C c = this->make(test.hex);
    EXPECT_TRUE(test.pop_equals(c)) << test.name;
    EXPECT_EQ(this->contents(c), "") << test.name;
  }
}

TYPED_TEST(packet, CStringIsReadAsEitherStringType) {
  using C = typename TypeParam::type;
  // A C string is written like the other string types, with its length after the text and no NUL,
  // so either of them can read it.
  C c = TypeParam::make("");
  vopa::vopa_packet<const char*>::push(c, "abc");
  vopa::vopa_packet<const char*>::push(c, "de");
  EXPECT_EQ(this->contents(c), "61 62 63 03 01 64 65 02 01");
  vopa::netbuf second;
  std::string first;
  vopa::vopa_packet<vopa::netbuf>::pop(c, second);
  vopa::vopa_packet<std::string>::pop(c, first);
  EXPECT_EQ(second.to_string(), "de");
  EXPECT_EQ(first, "abc");
}

TYPED_TEST(packet, ValuesComeBackInReverseOrder) {
  using C = typename TypeParam::type;
  C c = TypeParam::make("");
  // The carrier ends up as 78 01 01 07 01, with the 7 and its count at the end. Arguments are
  // therefore pushed before the command, so that the reader gets the command first.
  vopa::vopa_packet<std::string>::push(c, "x");
  vopa::vopa_packet<int>::push(c, 7);
  int command = 0;
  std::string argument;
  vopa::vopa_packet<int>::pop(c, command);
  vopa::vopa_packet<std::string>::pop(c, argument);
  EXPECT_EQ(command, 7);
  EXPECT_EQ(argument, "x");
  EXPECT_EQ(this->contents(c), "");
}

TYPED_TEST(packet, ContainersKeepOrderAndNestedContents) {
  using C = typename TypeParam::type;
  using str = std::string;
  const std::vector<str> letters{"a", "b", "c"};
  const std::map<str, std::map<str, str>> nested{{"x", {{"k", "v"}, {"l", ""}}}, {"y", {}}};
  const std::vector<std::map<str, str>> maps{{{"a", "1"}}, {}, {{"b", "2"}, {"c", "3"}}};
  // These take 2, 1 and 3 bytes when written, so a wrong size for one would upset the next.
  const std::set<int> numbers{-5, 0, 300};

  C c = TypeParam::make("");
  vopa::vopa_packet<std::vector<str>>::push(c, letters);
  vopa::vopa_packet<std::map<str, std::map<str, str>>>::push(c, nested);
  vopa::vopa_packet<std::vector<std::map<str, str>>>::push(c, maps);
  vopa::vopa_packet<std::set<int>>::push(c, numbers);

  // Reading replaces what the targets held.
  std::vector<str> letters_read{"old"};
  std::map<str, std::map<str, str>> nested_read{{"old", {}}};
  std::vector<std::map<str, str>> maps_read(3);
  std::set<int> numbers_read{42};
  vopa::vopa_packet<std::set<int>>::pop(c, numbers_read);
  vopa::vopa_packet<std::vector<std::map<str, str>>>::pop(c, maps_read);
  vopa::vopa_packet<std::map<str, std::map<str, str>>>::pop(c, nested_read);
  vopa::vopa_packet<std::vector<str>>::pop(c, letters_read);
  EXPECT_EQ(letters_read, letters);
  EXPECT_EQ(nested_read, nested);
  EXPECT_EQ(maps_read, maps);
  EXPECT_EQ(numbers_read, numbers);
  EXPECT_EQ(this->contents(c), "");
}

TYPED_TEST(packet, RepeatedMapKeyKeepsTheEntryWrittenLast) {
  using C = typename TypeParam::type;
  using entries = std::vector<std::pair<std::string, std::string>>;
  // A std::map cannot hold the same key twice, so the pairs come from a vector and go through the
  // iterator form. Of two equal keys, the later pair in the range wins.
  const entries written{{"k", "first"}, {"k", "last"}};
  C c = TypeParam::make("");
  vopa::vopa_packet_iterator<C, entries::const_iterator>::push(c, written.begin(), written.end());
  std::map<std::string, std::string> read;
  vopa::vopa_packet<std::map<std::string, std::string>>::pop(c, read);
  EXPECT_EQ(read, (std::map<std::string, std::string>{{"k", "last"}}));
}

// The most negative values have no form a reader accepts; writing them must
// still be well defined (no signed negation) and give their true magnitude.
TYPED_TEST(packet, MostNegativeValuesAreWrittenButRefused) {
  // The magnitude 2^31 gives 00 00 00 80, and the count 4 with the sign bit is 84. The reader
  // refuses it because a signed type accepts magnitudes up to its maximum, whatever the sign.
  EXPECT_EQ(this->written(INT_MIN), "00 00 00 80 84");
  EXPECT_EQ(this->written(LLONG_MIN), "00 00 00 00 00 00 00 80 88");
  EXPECT_EQ(this->template failure<int>("00 00 00 80 84"), vopa::packet_number_too_big_e);
  EXPECT_EQ(this->template failure<long long>("00 00 00 00 00 00 00 80 88"),
            vopa::packet_number_too_big_e);
}

TYPED_TEST(packet, UnsignedReadsTheWholeCountByte) {
  EXPECT_EQ(this->template read<unsigned int>("ff ff ff ff 04"), 4294967295u);
  EXPECT_EQ(this->template read<int>("ff ff ff 7f 04"), INT_MAX);
}

// Malformed input: each case reads a T from bytes and names the failure.
TYPED_TEST(packet, MalformedInputFailsWithTheFixedTexts) {
  const std::string parse = vopa::packet_parse_e;
  const std::string too_big = vopa::packet_number_too_big_e;
  std::string filler;
  // An unsigned reader takes 81 as a count of 129, not as a sign. With 129 bytes in front the
  // failure is the too big one; with a single byte it is the parse one. Count 5 for 32 bits splits
  // the same way at 4 and 5 bytes, so the input length is checked before the width.
  for (int i = 0; i < 129; ++i) filler += "00 ";

  struct test_case {
    const char* what;
    std::string failure;
    std::string expected;
  };
  // An element takes at least one byte, so a container count above the bytes left cannot be met
  // and is a parse error; in the last case the count is 2^32 with one byte left. A sign bit in a
  // string length's count byte is refused too, even in 80, where the count is 0.
  const test_case cases[] = {
      {"empty int", this->template failure<int>(""), parse},
      {"empty unsigned", this->template failure<unsigned int>(""), parse},
      {"empty bool", this->template failure<bool>(""), parse},
      {"empty string", this->template failure<std::string>(""), parse},
      {"-1 as unsigned, short input", this->template failure<unsigned int>("01 81"), parse},
      {"-1 as unsigned, 129 bytes before", this->template failure<unsigned int>(filler + "81"),
       too_big},
      {"count 5 for 32 bits, 4 bytes", this->template failure<unsigned int>("00 00 00 00 05"),
       parse},
      {"count 5 for 32 bits, 5 bytes", this->template failure<unsigned int>("00 00 00 00 00 05"),
       too_big},
      {"count 5 for signed 32 bits", this->template failure<int>("00 00 00 00 00 05"), too_big},
      {"count 3 for 16 bits", this->template failure<unsigned short>("ff ff ff 03"), too_big},
      {"count 9 for 64 bits", this->template failure<long long>("01 01 01 01 01 01 01 01 01 09"),
       too_big},
      {"2^32-1 as signed 32", this->template failure<int>("ff ff ff ff 04"), too_big},
      {"2^63 as signed 64", this->template failure<long>("00 00 00 00 00 00 00 80 08"), too_big},
      {"bool other than T or F", this->template failure<bool>("74"), parse},
      {"string longer than the input", this->template failure<std::string>("61 05 01"), parse},
      {"string length 2^63-1", this->template failure<std::string>("61 ff ff ff ff ff ff ff 7f 08"),
       parse},
      {"string length count byte 0x81", this->template failure<std::string>("61 01 81"), parse},
      {"netbuf negative length", this->template failure<vopa::netbuf>("61 01 81"), parse},
      {"string length count byte 0x80", this->template failure<std::string>("61 80"), parse},
      {"netbuf longer than the input", this->template failure<vopa::netbuf>("61 02 01"), parse},
      {"vector count above the input",
       this->template failure<std::vector<std::string>>("00 ff ff ff ff ff ff ff ff 08"), parse},
      {"set count above the input",
       this->template failure<std::set<std::string>>("00 ff ff ff ff ff ff ff 7f 08"), parse},
      {"map count above the input",
       this->template failure<std::map<std::string, std::string>>("00 00 ff ff ff 7f 04"), parse},
      {"vector of 2^32 ints claimed", this->template failure<std::vector<int>>("00 00 00 00 00 01 05"),
       parse},
  };
  for (const test_case& test : cases) EXPECT_EQ(test.failure, test.expected) << test.what;
}

TEST(packet_netbuf, BuffersAreSharedNotCopied) {
  const vopa::netbuf payload = vopa::netbuf::from_string(std::string(10000, 'p'));
  vopa::netbuf carrier;
  // The length goes after the payload as 10 27 02, since 10000 is 0x2710, so the payload's buffer
  // is the first piece and the pointers can be compared.
  vopa::vopa_packet<vopa::netbuf>::push(carrier, payload);
  EXPECT_EQ(first_piece(carrier), first_piece(payload));

  vopa::netbuf read;
  vopa::vopa_packet<vopa::netbuf>::pop(carrier, read);
  EXPECT_EQ(first_piece(read), first_piece(payload));
  EXPECT_EQ(read.size(), 10000);
  EXPECT_TRUE(carrier.empty());
}

}  // namespace

namespace {

TEST(packet_netbuf, CarrierPushedIntoItselfKeepsItsLength) {
  vopa::netbuf carrier = vopa::netbuf::from_string("ab");
  // The length has to be taken before the carrier grows: measured after the append it would be
  // written as 04 01, and a read would take all four bytes.
  vopa::vopa_packet<vopa::netbuf>::push(carrier, carrier);
  EXPECT_EQ(packet_test::hex(carrier.to_string()), "61 62 61 62 02 01");

  std::string text = "ab";
  vopa::vopa_packet<std::string>::push(text, text);
  EXPECT_EQ(packet_test::hex(text), "61 62 61 62 02 01");
}

}  // namespace
