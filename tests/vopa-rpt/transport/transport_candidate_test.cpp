/*
 * Checks the stored form of a transport candidate against exact bytes, reads the same bytes back,
 * and checks that malformed records throw. The record holds lb, method, addresses and ports in
 * that order. Each number is its bytes from the lowest up, followed by how many there are, so 7615
 * (0x1dbf) is bf 1d 02, zero is a lone 00 and -1 is 01 81. Because lengths and counts follow what
 * they measure, a record can only be decoded from its end.
 */
#include "transport/transport_candidate.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/exception.h"
#include "support/hex_text.h"

namespace {

using vopa::transport_candidate;

struct stored_case {
  const char* name;
  transport_candidate candidate;
  const char* hex;
};

const stored_case stored_cases[] = {
    {"direct_without_lb",
     {"direct", {"r"}, {7615}, 1000, INT_MAX},
     // lb INT_MAX | "direct", 6 | "r", 1 | 1 address | port 7615 | 1 port
     "ff ff ff 7f 04  64 69 72 65 63 74 06 01  72 01 01  01 01  bf 1d 02  01 01"},
    {"tunnel_with_original_and_lb",
     {"httpt-direct", {"a", "o"}, {80}, 994, 5},
     // the addresses from the last to the first
     "05 01  68 74 74 70 74 2d 64 69 72 65 63 74 0c 01  6f 01 01  61 01 01  02 01  50 01  01 01"},
    {"empty_lists_negative_lb", {"", {}, {}, 0, -1}, "01 81  00  00  00"},
};

void PrintTo(const stored_case& c, std::ostream* out) { *out << c.name; }

class TransportCandidateStoredForm : public testing::TestWithParam<stored_case> {};

TEST_P(TransportCandidateStoredForm, BytesAndRoundTrip) {
  const stored_case& c = GetParam();
  const std::string stored = vopa::stored_form(c.candidate);
  // Both sides pass through hex so that a mismatch prints as readable bytes.
  EXPECT_EQ(qor_test::hex(stored), qor_test::hex(qor_test::bytes(c.hex)));

  const transport_candidate back = vopa::read_stored_form(stored);
  EXPECT_EQ(back.method, c.candidate.method);
  EXPECT_EQ(back.addresses, c.candidate.addresses);
  EXPECT_EQ(back.ports, c.candidate.ports);
  EXPECT_EQ(back.lb, c.candidate.lb);
  EXPECT_EQ(back.priority, 0) << "the priority is not stored";
}

INSTANTIATE_TEST_SUITE_P(Cases, TransportCandidateStoredForm, testing::ValuesIn(stored_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransportCandidateStoredForm, MalformedTextIsRefused) {
  const std::string valid = vopa::stored_form({"direct", {"r"}, {7615}, 0, INT_MAX});
  // Most entries damage one spot of a valid record, while the last two are built by hand: 00 00 01
  // 03 is 65536, one more than a port can hold.
  const std::string malformed[] = {
      "",
      "garbage",
      valid.substr(1),                               // the lb cut off at the front
      "x" + valid,                                   // a byte in front of the record
      valid.substr(0, valid.size() - 1) + "\x05",    // a port count beyond the bytes
      qor_test::bytes("00  00  00  00 00 01 03  01 01"),  // a port of 65536
      qor_test::bytes("00  00  00  ff ff ff ff ff ff ff ff 08"),  // 2^64-1 ports
  };
  for (const std::string& text : malformed)
    EXPECT_THROW(vopa::read_stored_form(text), vopa::exception) << qor_test::hex(text);
}

}  // namespace
