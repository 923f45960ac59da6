#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/exception.h"
#include "runtime/executor.h"
#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"
#include "tunnel/httpt_auth_engine.h"

// The parts of a tunnel's HTTP handshake that do not depend on the tunnel:
// its log lines and the credential prompt.
namespace vopa {

// How many idle time-outs one connection's whole handshake may last.
inline constexpr long long http_handshake_deadline_factor = 3;

// The log area of the handshake's lines and of the failures of its sinks.
inline constexpr const char* http_connection_log_area = "HTTP connection";

void http_connection_log(const std::string& text);
// "Sending [...]" with the head of out, credentials left out.
void http_connection_log_sending(const netbuf& out);

// The provider's answer, or why there is none.
struct http_credentials {
  std::string target;
  std::string user;
  std::string password;
  std::optional<exception> failure;
};

// Asks provider on the scheduler pool, then runs answer with the result on
// back. Throws vopa::exception when the pool cannot take the job.
void ask_http_credentials(refc_obj<httpt_auth_engine::i_httpt_password> provider, bool retry,
                          const std::string& target, const executor& back,
                          std::function<void(http_credentials&)> answer);

}  // namespace vopa
