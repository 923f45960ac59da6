#pragma once

#include <string>

namespace vopa {

// Provider of web proxy credentials for the transport selection. Asked on a
// scheduler pool thread while a proxy demands authentication: `rejected` is
// false when nothing has been given to this proxy yet and true when what was
// given was refused; `proxy` is the proxy's host, colon and port. The
// provider writes the account to use into user and password, or throws
// vopa::exception to give up. Held through vopa::object<httpt_password>.
class httpt_password {
 public:
  virtual ~httpt_password() = default;
  virtual void get_credentials(bool rejected, std::string proxy, std::string& user,
                               std::string& password) = 0;
};

}  // namespace vopa
