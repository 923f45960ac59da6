#include "tools/console/proxy_accounts.h"

#include <utility>

namespace qor_console {

proxy_accounts::proxy_accounts(vopa::environment_reader getenv, asker ask)
    : m_getenv(std::move(getenv)), m_ask(std::move(ask)) {}

bool proxy_accounts::answer(qor_tesna::proxy_challenge& challenge) {
  std::lock_guard<std::mutex> turn(m_ask_turn);
  bool refused_typed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    proxy_state& state = m_proxies[challenge.proxy];
    if (challenge.refused) {
      state.refused = true;
      if (state.given == source::environment) state.environment_refused = true;
      // The forced account or the environment's: set, and refused.
      if (state.given != source::typed) {
        state.given = source::none;
        return false;
      }
      state.user.clear();
      state.password.clear();
      state.given = source::none;
      refused_typed = true;
    } else if (!state.environment_refused &&
               vopa::http_proxy_account_from_environment(m_getenv, challenge.proxy, challenge.user,
                                                         challenge.password)) {
      state.given = source::environment;
      return true;
    } else if (state.environment_refused) {
      return false;
    } else if (!state.user.empty()) {
      challenge.user = state.user;
      challenge.password = state.password;
      state.given = source::typed;
      return true;
    }
    if (state.declined || !m_ask) return false;
  }
  std::string user, password;
  const bool given = m_ask(challenge.proxy, refused_typed, user, password);
  std::lock_guard<std::mutex> lock(m_mutex);
  proxy_state& state = m_proxies[challenge.proxy];
  if (!given) {
    state.declined = true;
    return false;
  }
  state.user = user;
  state.password = password;
  state.given = source::typed;
  challenge.user = std::move(user);
  challenge.password = std::move(password);
  return true;
}

std::vector<std::string> proxy_accounts::notes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& [proxy, state] : m_proxies)
    out.push_back("the web proxy at " + proxy + " asks for credentials" + (state.refused ? " and refused them" : ""));
  return out;
}

}  // namespace qor_console
