#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tunnel/httpt_auth_engine.h"

// A proxy password provider that answers with one fixed pair and records
// each call as "first <proxy>" or "retry <proxy>".
class recording_password : public vopa::httpt_auth_engine::i_httpt_password {
 public:
  recording_password(std::string user, std::string password)
      : m_user(std::move(user)), m_password(std::move(password)) {}

  void get_credentials(bool rejected, const std::string& proxy, std::string& user,
                       std::string& password) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back((rejected ? "retry " : "first ") + proxy);
    user = m_user;
    password = m_password;
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::string m_user, m_password;
};
