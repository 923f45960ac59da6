/*
 * Writes states with encode_restore_file and reads them back with decode_restore_file: everything
 * must return equal except the desk's private key, which must not be in the bytes. The refusal
 * cases start mostly from the same sample state and spoil one thing, so that each failure has one
 * cause.
 */
#include "session/restore_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/exception_text.h"

namespace {

// Cases print as their names.
template <class Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
  // The trailing decltype takes this template out of overload resolution for types without a name
  // member, which keep their usual printing.
  return out << c.name;
}

using qorjson::element;

std::string bytes_of(const vopa::netbuf& buffer) { return buffer.to_string(); }

// A dotted key reaches into a nested object, so the three session_params entries share one parent.
element sample_state() {
  element state;
  state["session_params.sid_string"].make_string() = "ab";
  state["session_params.code"].make_string() = "123 456 789";
  state["session_params.desk_private_key"].make_string() = "private";
  state["connect_params.hint"].make_string() = "10.0.0.1";
  state["reconnect_params.secret_local"].make_string() = "L";
  state["reconnect_params.secret_remote"].make_string() = "R";
  // Naming the entry without giving it a value creates it as null.
  state["external_params"];
  // 6162 is the session id "ab" in hexadecimal, as in the name of a restore file.
  state["args"].make_string() = "--connect-restore \"/x/6162.dat\"";
  return state;
}

TEST(restore_file, reads_back_what_it_wrote_without_the_desk_key) {
  const element decoded = qor_tesna::decode_restore_file(bytes_of(qor_tesna::encode_restore_file(sample_state())));
  element expected = sample_state();
  // Only the key is taken out of the expectation, so equality proves that its neighbours in
  // session_params survived.
  expected["session_params"].reset("desk_private_key");
  EXPECT_TRUE(decoded.equal(expected)) << decoded.to_javascript();
  EXPECT_EQ(decoded.c_get("session_params.desk_private_key"), nullptr);
  ASSERT_NE(decoded.c_get("external_params"), nullptr);
  // A null entry must come back as null and not vanish.
  EXPECT_EQ(decoded.c_get("external_params")->kind(), qorjson::kind_null);
}

// There is no key to strip here, and equality also shows that no empty session_params was added.
TEST(restore_file, a_state_without_session_params_is_written_as_it_is) {
  element state;
  state["connect_params.a"].make_string() = "b";
  const element decoded = qor_tesna::decode_restore_file(bytes_of(qor_tesna::encode_restore_file(state)));
  EXPECT_TRUE(decoded.equal(state));
}

std::string encoded(const element& e) { return bytes_of(qor_tesna::encode_restore_file(e)); }

// Puts text where an object belongs, or adds it where the sample has no such entry, as with app_on
// and app_run. The rest stays valid.
std::string with_text(const char* key) {
  element e = sample_state();
  e[key].make_string() = "x";
  return encoded(e);
}

// The bytes are made when the case runs: the byte buffers need the runtime.
struct malformed_case {
  const char* name;
  std::string (*bytes)();
};

class restore_file_malformed : public testing::TestWithParam<malformed_case> {};

TEST_P(restore_file_malformed, is_refused) {
  const std::string bytes = GetParam().bytes();
  // Any failure text will do; the wording is not fixed here.
  EXPECT_NE(qor_test::failure_of([&] { qor_tesna::decode_restore_file(bytes); }), "");
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in the case.
INSTANTIATE_TEST_SUITE_P(
    cases, restore_file_malformed,
    testing::Values(
        malformed_case{"empty", [] { return std::string(); }},
        malformed_case{"garbage", [] { return std::string("\x01\x02\x03"); }},
        malformed_case{"a_string",
                       [] {
                         // The encoding is sound; only the kind of the outermost element is wrong.
                         element e;
                         e.make_string() = "not an object";
                         return encoded(e);
                       }},
        // The file holds exactly one element.
        malformed_case{"bytes_before", [] { return "x" + encoded(sample_state()); }},
        malformed_case{"two_elements", [] { return encoded(sample_state()) + encoded(sample_state()); }},
        malformed_case{"cut_short", [] { return encoded(sample_state()).substr(1); }},
        malformed_case{"session_params_text", [] { return with_text("session_params"); }},
        malformed_case{"connect_params_text", [] { return with_text("connect_params"); }},
        malformed_case{"reconnect_params_text", [] { return with_text("reconnect_params"); }},
        malformed_case{"external_params_text", [] { return with_text("external_params"); }},
        malformed_case{"app_on_text", [] { return with_text("app_on"); }},
        malformed_case{"app_run_text", [] { return with_text("app_run"); }}),
    [](const testing::TestParamInfo<malformed_case>& info) { return info.param.name; });

}  // namespace
