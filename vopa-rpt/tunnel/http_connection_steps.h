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
// its log lines, its timers and the credential prompt.
namespace vopa {

// How many idle time-outs one connection's whole handshake may last.
inline constexpr long long http_handshake_deadline_factor = 3;

void http_connection_log(const std::string& text);
// "Sending [...]" with the head of out, credentials left out.
void http_connection_log_sending(const netbuf& out);

// A one-shot task on ex after `after` ms; returns its id.
long long schedule_http_timeout(const executor& ex, long long after, std::function<void()> expire);
// Cancels the task unless timer is -1, and sets it to -1.
void cancel_http_timeout(long long& timer);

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
