// Authenticate field values from a proxy or server, one a line: the
// challenges read without failing, and a Digest challenge is either refused
// with the digest error or answered. The answer reads back, through the same
// challenge reader, to the user, the request target and the echoed
// challenge parameters, as long as those hold no '"' (which no quoted
// challenge value can).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "http/auth_challenge.h"
#include "http/auth_digest.h"
#include "base/strings.h"

namespace {

const std::string user = "Mufasa";
const std::string cnonce = "0a4f113b";
const xnet::digest_request request{"POST", "/dir/index.html?x=1", "body"};

std::vector<std::string> lines(const uint8_t* data, size_t size) {
  std::vector<std::string> values;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      values.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  values.push_back(line);
  return values;
}

bool quotable(const xnet::auth_params& params, const char* name) {
  return riro::take(params, name).find('"') == std::string::npos;
}

// The answer's own parameters, as the other side reads them.
void check_answer(const std::string& answer, const xnet::auth_params& challenge) {
  for (const char* echoed : {"realm", "nonce", "opaque"})
    if (!quotable(challenge, echoed)) return;
  // The charset goes back unquoted, so it must also hold no ','.
  const std::string charset = riro::take(challenge, "charset");
  if (charset.find_first_of("\",") != std::string::npos) return;

  const xnet::auth_challenges read = xnet::get_http_auth(std::vector<std::string>{answer});
  if (read.size() != 1 || !read.count("digest")) __builtin_trap();
  const xnet::auth_params& got = read.at("digest");
  if (riro::take(got, "username") != user || riro::take(got, "uri") != request.uri)
    __builtin_trap();
  for (const char* echoed : {"realm", "nonce", "opaque", "charset"})
    if (riro::take(got, echoed) != riro::take(challenge, echoed)) __builtin_trap();
  if (riro::take(got, "response").size() != 32) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const xnet::auth_challenges challenges = xnet::get_http_auth(lines(data, size));
  const auto digest = challenges.find("digest");
  if (digest == challenges.end()) return 0;
  for (bool allow_auth_int : {false, true}) {
    std::string answer;
    try {
      answer = xnet::get_digest_auth(request, digest->second, user, "Circle Of Life",
                                     allow_auth_int, cnonce);
    } catch (const vopa::exception&) {
      if (xnet::can_digest_auth(digest->second, allow_auth_int)) __builtin_trap();
      continue;
    }
    check_answer(answer, digest->second);
  }
  return 0;
}
