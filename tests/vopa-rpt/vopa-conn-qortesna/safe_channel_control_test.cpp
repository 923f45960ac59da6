#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "vopa-conn-qortesna/safe_channel_control.h"

namespace {

using vopa::netbuf;
namespace control = vopa::safe_channel_control;

struct auth2_form {
  const char* name;
  // Byte strings written before the fields every reader takes, in writing
  // order; or one byte that reads as no byte string.
  std::vector<std::string> leading;
  bool unreadable_lead = false;
  std::optional<std::string> instance;
  std::optional<std::string> remembered;
};
void PrintTo(const auth2_form& f, std::ostream* os) { *os << f.name; }

std::string lead_of(const auth2_form& f) {
  if (f.unreadable_lead) return "\x07";
  netbuf out;
  for (const std::string& field : f.leading) vopa::vopa_packet<std::string>::push(out, field);
  return out.to_string();
}

class Auth2Forms : public testing::TestWithParam<auth2_form> {};

// The ids lead the message, so the fields an older reader takes read the
// same in every form, and a message without them reads as having none.
TEST_P(Auth2Forms, IdsAreReadAfterTheFieldsEveryReaderTakes) {
  const auth2_form& f = GetParam();
  control::auth2_message plain;
  plain.secret = "revealed";
  plain.proof = std::string(16, 'p');
  plain.rcount = 1010;
  const netbuf message = netbuf::from_string(lead_of(f) + control::encode_auth2(plain).to_string());
  netbuf rest(message);
  ASSERT_EQ(control::take_command(rest), "auth2");
  const control::auth2_message read = control::decode_auth2(rest);
  EXPECT_EQ(read.secret, plain.secret);
  EXPECT_EQ(read.proof, plain.proof);
  EXPECT_EQ(read.rcount, plain.rcount);
  EXPECT_EQ(read.instance, f.instance);
  EXPECT_EQ(read.remembered, f.remembered);
  if (!f.instance) return;
  // Our own writer puts them where they were read from.
  control::auth2_message written = plain;
  written.instance = f.instance;
  written.remembered = f.remembered;
  EXPECT_EQ(control::encode_auth2(written).to_string(), message.to_string());
}

const std::string id(16, 'i'), other(16, 'r');

INSTANTIATE_TEST_SUITE_P(
    Writers, Auth2Forms,
    testing::Values(auth2_form{"older", {}, false, std::nullopt, std::nullopt},
                    auth2_form{"instance_only", {id}, false, id, std::nullopt},
                    auth2_form{"both", {other, id}, false, id, other},
                    auth2_form{"nothing_remembered", {"", id}, false, id, ""},
                    auth2_form{"unreadable_lead", {}, true, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<auth2_form>& info) { return info.param.name; });

}  // namespace
