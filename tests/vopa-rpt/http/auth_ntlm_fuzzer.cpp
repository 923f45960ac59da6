// An NTLM CHALLENGE message from a proxy: it is either refused with the NTLM
// error or answered. The answer's security buffers all lie inside it and
// hold the names given, its flags are the offered ones within the
// negotiated set, and the challenge arriving as a Base64 token in a field
// value is answered exactly when the raw message is. The bytes read as
// field values themselves are refused or answered too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "http/auth_ntlm.h"
#include "support/fuzz/fuzz_runtime.h"
#include "text/base64.h"
#include "text/unicode.h"
#include "vopa-rpt/http/ntlm_messages.h"

namespace {

using ntlm_messages::get16;
using ntlm_messages::get32;

const std::string domain = "Domain";
const std::string user = "User";
const xnet::ntlm::client_inputs client{std::string(8, '\xaa'), "COMPUTER"};

// The bytes of the security buffer whose header is at `at`; traps when it
// reaches outside the message or its two lengths differ.
std::string buffer(const std::string& message, size_t at) {
  const uint32_t length = get16(message, at);
  const uint32_t offset = get32(message, at + 4);
  if (get16(message, at + 2) != length || offset > message.size() ||
      length > message.size() - offset)
    __builtin_trap();
  return message.substr(offset, length);
}

void check_answer(const std::string& challenge, const std::string& answer) {
  if (answer.size() < 64 || answer.compare(0, 12, std::string("NTLMSSP\0\3\0\0\0", 12)) != 0)
    __builtin_trap();
  const uint32_t offered = get32(challenge, 20);
  if (get32(answer, 60) != (offered & xnet::ntlm::negotiate_flags)) __builtin_trap();
  const bool unicode = offered & xnet::ntlm::flag_unicode;
  const auto wire = [&](const std::string& text) {
    return unicode ? riro::to_utf16le(text) : text;
  };
  if (buffer(answer, 12).size() != 24 || buffer(answer, 20).size() != 24 ||
      buffer(answer, 28) != wire(domain) || buffer(answer, 36) != wire(user) ||
      buffer(answer, 44) != wire(client.workstation) || !buffer(answer, 52).empty())
    __builtin_trap();
}

std::string token(const std::string& bytes) {
  return riro::encode_base64(bytes.data(), static_cast<int>(bytes.size()), riro::base64_encoding)
      .to_string();
}

// Whether the full answer path, which decodes the token and uses a fresh
// client challenge and this host's name, answers the values.
bool answers(const std::vector<std::string>& values) {
  try {
    xnet::get_ntlm_auth3(values, domain, user, "Password");
    return true;
  } catch (const vopa::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // Base64 writes into a netbuf
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string challenge(reinterpret_cast<const char*>(data), size);
  bool answered = true;
  try {
    check_answer(challenge,
                 xnet::ntlm::authenticate_message(challenge, domain, user, "Password", client));
  } catch (const vopa::exception&) {
    answered = false;
  }
  if (answers({"Basic realm=x", "NTLM " + token(challenge)}) != answered) __builtin_trap();
  answers({challenge});
  return 0;
}
