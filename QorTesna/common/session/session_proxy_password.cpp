/*
 * Carries a proxy's request for an account to the session and brings the answer back, turning a
 * refusal into an exception.
 */
#include "session/session_proxy_password.h"

#include "base/exception.h"
#include "session/session.h"

namespace qor_tesna {

void session_proxy_link::cut() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_owner = nullptr;
}

bool session_proxy_link::ask(bool refused, const std::string& proxy, std::string& user, std::string& password) {
  // Held until the session has answered, so cut() cannot return while m_owner is in use; user and
  // password change only on success.
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!m_owner) return false;
  proxy_challenge challenge{proxy, refused, {}, {}};
  if (!m_owner->ask_proxy_credentials(challenge)) return false;
  user = std::move(challenge.user);
  password = std::move(challenge.password);
  return true;
}

void session_proxy_password::get_credentials(bool rejected, std::string proxy, std::string& user,
                                             std::string& password) {
  if (!m_link->ask(rejected, proxy, user, password)) throw vopa::exception("get_credentials");
}

}  // namespace qor_tesna
