#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/proxy_detect.h"
#include "session/session_events.h"

namespace qor_console {

// How the console answers a web proxy that asks for an account (the
// connect options' forced account, "http_proxy_user" and
// "http_proxy_password", has been tried first by the transport selection):
//  1. the user and password that the environment's proxy setting
//     (https_proxy, http_proxy, "http://user:password@host:port") carries
//     for that proxy;
//  2. else what the person typed for it before;
//  3. else, when no account was set at all, the person is asked (ask),
//     once more after the proxy refused what they typed; a person who
//     declines is not asked again for that proxy.
// An account that was set (the forced one, the environment's) and refused
// is not replaced by asking. The accounts are never logged.
//
// What each proxy did is kept for the user's error text (notes). Any
// thread may call it; asks of the person come one at a time.
class proxy_accounts {
 public:
  using asker = std::function<bool(const std::string& proxy, bool refused, std::string& user, std::string& password)>;

  proxy_accounts(vopa::environment_reader getenv, asker ask);

  bool answer(qor_tesna::proxy_challenge& challenge);

  // One sentence per proxy that asked: "the web proxy at HOST:PORT asks
  // for credentials", with " and refused them" when it refused an account.
  std::vector<std::string> notes() const;

 private:
  enum class source { none, environment, typed };
  struct proxy_state {
    source given = source::none;
    std::string user;
    std::string password;
    bool refused = false;
    bool environment_refused = false;
    bool declined = false;
  };

  const vopa::environment_reader m_getenv;
  const asker m_ask;
  mutable std::mutex m_mutex;
  // Held while the person is asked, so that the requests of one proxy's
  // parallel connections do not ask twice.
  std::mutex m_ask_turn;
  std::map<std::string, proxy_state> m_proxies;
};

}  // namespace qor_console
