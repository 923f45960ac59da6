/*
 * Builds the Basic authorization value and puts it into the request field for the proxy or the
 * server.
 */
#include "http/auth_basic.h"

#include "http/auth_challenge.h"

#include "riro/exception_wrap.h"
#include "text/base64.h"

namespace xnet {

std::string get_basic_auth(const std::string& user, const std::string& password) {
  // The receiver splits the pair at its first colon: user "a:b" with password "c" would read as
  // user "a", password "b:c". The password itself may hold colons.
  if (user.find(':') != std::string::npos)
    riro::exception_wrap(__FILE__, __LINE__, __func__)
        .thr("/xnet/set_basic_auth", "Username cannot contain ':'");
  std::string pair = user + ":" + password;
  return "Basic " +
         riro::encode_base64(pair.data(), static_cast<int>(pair.size()), riro::base64_encoding)
             .to_string();
}

void set_basic_auth(riro::http& request, bool proxy, const std::string& user,
                    const std::string& password) {
  request.set_field(get_field_authorization(proxy), get_basic_auth(user, password));
}

}  // namespace xnet
