#pragma once

#include <memory>
#include <mutex>

#include "transport/httpt_password.h"

namespace qor_tesna {

class session;

// The session's end of the web proxy credentials that its transport
// selections ask for: each request goes to the user interface
// (session_events::cb_proxy_credentials). The tunnels keep their provider
// as long as their connections, which may outlive the session, so the
// provider reaches the session only through a link that the session cuts
// when it goes; a request after that is declined.
class session_proxy_link {
 public:
  explicit session_proxy_link(session* owner) : m_owner(owner) {}
  // Waits for a request in progress, then declines all later ones.
  void cut();
  // The user interface's answer; false when it gives none or the session
  // has gone.
  bool ask(bool refused, const std::string& proxy, std::string& user, std::string& password);

 private:
  std::mutex m_mutex;
  session* m_owner;
};

// A provider for one transport selection; throws vopa::exception
// "get_credentials" when no account is given, which fails the attempt.
class session_proxy_password : public vopa::httpt_password {
 public:
  explicit session_proxy_password(std::shared_ptr<session_proxy_link> link) : m_link(std::move(link)) {}
  void get_credentials(bool rejected, std::string proxy, std::string& user, std::string& password) override;

 private:
  std::shared_ptr<session_proxy_link> m_link;
};

}  // namespace qor_tesna
