#include "http/auth_ntlm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/exception.h"
#include "http/ntlm_messages.h"
#include "text/base64.h"
#include "text/hex.h"
#include "text/unicode.h"

namespace {

using namespace ntlm_messages;

// The bytes of the security buffer at `at` of an AUTHENTICATE message.
std::string field(const std::string& message, size_t at) {
  EXPECT_EQ(get16(message, at), get16(message, at + 2));
  return message.substr(get32(message, at + 4), get16(message, at));
}

// The inputs of the published examples: client challenge aa..aa, "COMPUTER".
const xnet::ntlm::client_inputs example_client{std::string(8, '\xaa'), "COMPUTER"};

std::string example_answer(uint32_t flags, const std::string& domain = "Domain") {
  return xnet::ntlm::authenticate_message(challenge(flags), domain, "User", "Password",
                                          example_client);
}

std::string error_of(void (*call)()) {
  try {
    call();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(auth_ntlm, negotiate_message_is_fixed) {
  EXPECT_EQ(xnet::get_ntlm_auth1(), "NTLM TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=");
}

TEST(auth_ntlm, nt_hash_and_desl_match_published_values) {
  EXPECT_EQ(hex(xnet::ntlm::nt_hash("Password")), "a4f49c406510bdcab6824ee7c30fd852");
  EXPECT_EQ(hex(xnet::ntlm::desl(unhex("a4f49c406510bdcab6824ee7c30fd852"),
                                 unhex("0123456789abcdef"))),
            "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(auth_ntlm, ntlmv1_answer_has_layout_and_published_response) {
  std::string message = example_answer(xnet::ntlm::flag_unicode);
  ASSERT_EQ(message.size(), 12u + 8 + 16 + 112);
  EXPECT_EQ(message.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
  EXPECT_EQ(get32(message, 60), 0x1u);
  EXPECT_EQ(get32(message, 32), 64u);  // domain first
  EXPECT_EQ(field(message, 28), riro::to_utf16le("Domain"));
  EXPECT_EQ(field(message, 36), riro::to_utf16le("User"));
  EXPECT_EQ(field(message, 44), riro::to_utf16le("COMPUTER"));
  EXPECT_EQ(message.substr(52, 8), std::string(8, '\0'));
  EXPECT_EQ(hex(field(message, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(field(message, 12), field(message, 20));
  EXPECT_EQ(get32(message, 24), get32(message, 16) + 24);
}

TEST(auth_ntlm, extended_session_security_answer_matches_published_response) {
  // Bits outside the negotiated set (here 0x02000000 and OEM left out) are dropped.
  std::string message = example_answer(0x02080001);
  EXPECT_EQ(get32(message, 60), 0x80001u);
  EXPECT_EQ(hex(field(message, 12)), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
  EXPECT_EQ(hex(field(message, 20)), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
}

TEST(auth_ntlm, oem_answer_sends_bytes_and_empty_domain_at_header_end) {
  std::string message = example_answer(0x2, "");
  EXPECT_EQ(get16(message, 28), 0u);
  EXPECT_EQ(get32(message, 32), 64u);
  EXPECT_EQ(get32(message, 40), 64u);
  EXPECT_EQ(field(message, 36), "User");
  EXPECT_EQ(field(message, 44), "COMPUTER");
  EXPECT_EQ(message.size(), 4u + 8 + 112);
}

struct invalid_case {
  const char* name;
  std::string message;
};

void PrintTo(const invalid_case& c, std::ostream* out) { *out << c.name; }

class auth_ntlm_invalid_challenge : public testing::TestWithParam<invalid_case> {};

TEST_P(auth_ntlm_invalid_challenge, fails_the_attempt) {
  try {
    xnet::ntlm::authenticate_message(GetParam().message, "d", "u", "p", example_client);
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "/xnet/set_ntlm_ff_auth3:Invalid message type 2");
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, auth_ntlm_invalid_challenge,
    testing::Values(invalid_case{"empty", ""},
                    invalid_case{"too_short", challenge(1).substr(0, 31)},
                    invalid_case{"bad_signature", "NTLMSSQ" + challenge(1).substr(7)},
                    invalid_case{"type_3", challenge(1).replace(8, 1, "\3")}),
    [](const testing::TestParamInfo<invalid_case>& info) { return info.param.name; });

TEST(auth_ntlm, the_unused_target_name_may_point_anywhere) {
  for (const std::string& message : {challenge(1, 8, 24), challenge(1, 4, 38), challenge(1, 0xffff, 0xffffffff),
                                     // as squid's ntlm_fake_auth sends it
                                     challenge(0x88207, 9, 0xaaaaaaae) + "WORKGROUP"})
    EXPECT_NO_THROW(xnet::ntlm::authenticate_message(message, "d", "u", "p", example_client));
}

TEST(auth_ntlm, names_beyond_16_bit_lengths_are_refused) {
  try {
    xnet::ntlm::authenticate_message(challenge(0x2), "", std::string(0x10000, 'u'), "p",
                                     example_client);
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "/xnet/set_ntlm_ff_auth3:Domain or user name too long");
  }
}

std::string token(const std::string& bytes) {
  return riro::encode_base64(bytes.data(), static_cast<int>(bytes.size()), riro::base64_encoding)
      .to_string();
}

std::string decoded_answer(const std::string& value) {
  EXPECT_EQ(value.substr(0, 5), "NTLM ");
  std::string bytes = value.substr(5);
  riro::decode_base64(bytes, riro::base64_encoding);
  return bytes;
}

TEST(auth_ntlm, answer_finds_challenge_in_any_value_and_names_this_host) {
  std::string value = xnet::get_ntlm_auth3(
      {"Basic realm=x", "NTLM", "ntlm " + token(challenge(0x80001))}, "", "User", "Password");
  std::string message = decoded_answer(value);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(field(message, 44), riro::to_utf16le(host));
  EXPECT_EQ(field(message, 12).substr(8), std::string(16, '\0'));
}

TEST(auth_ntlm, client_challenge_is_fresh) {
  std::vector<std::string> values{"NTLM " + token(challenge(0x80001))};
  auto client_challenge = [&] {
    return field(decoded_answer(xnet::get_ntlm_auth3(values, "", "u", "p")), 12).substr(0, 8);
  };
  EXPECT_NE(client_challenge(), client_challenge());
}

TEST(auth_ntlm, answer_without_usable_challenge_fails) {
  const std::string none = "/xnet/set_ntlm_ff_auth3:No message type 2 response found";
  EXPECT_EQ(error_of([] { xnet::get_ntlm_auth3({}, "", "u", "p"); }), none);
  EXPECT_EQ(error_of([] { xnet::get_ntlm_auth3({"Basic realm=x", "NTLM"}, "", "u", "p"); }), none);
  EXPECT_EQ(error_of([] { xnet::get_ntlm_auth3({"NTLM a b"}, "", "u", "p"); }), none);
  EXPECT_EQ(error_of([] { xnet::get_ntlm_auth3({"NTLM !!!!"}, "", "u", "p"); }),
            "/xnet/set_ntlm_ff_auth3:Invalid message type 2");
  EXPECT_EQ(error_of([] { xnet::get_ntlm_auth3({"NTLM TlRMTQ=="}, "", "u", "p"); }),
            "/xnet/set_ntlm_ff_auth3:Invalid message type 2");
}

TEST(auth_ntlm, sets_fields_of_request_only_on_success) {
  riro::http request = riro::get_http_request("CONNECT", "host:443", 1, 1);
  xnet::set_ntlm_ff_auth1(request, true);
  EXPECT_EQ(request.get_field("Proxy-Authorization"), xnet::get_ntlm_auth1());

  riro::http response;
  response.is_request = false;
  response.fields["Proxy-Authenticate"] = {"Basic realm=x", "NTLM " + token(challenge(1))};
  xnet::set_ntlm_ff_auth3(request, true, response, "Domain", "User", "Password");
  std::string message = decoded_answer(request.get_field("Proxy-Authorization"));
  EXPECT_EQ(hex(field(message, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");

  std::string before = request.get_field("Proxy-Authorization");
  response.fields["Proxy-Authenticate"] = {"NTLM"};
  EXPECT_THROW(xnet::set_ntlm_ff_auth3(request, true, response, "", "u", "p"), vopa::exception);
  EXPECT_EQ(request.get_field("Proxy-Authorization"), before);
}

}  // namespace
