#pragma once

// Helpers of the transport selection's tests: what a selection reports of
// its candidates, in a compact form, a provider of proxy credentials, the
// environment without proxies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/object.h"
#include "transport/auto_transport.h"
#include "transport/httpt_password.h"

namespace transport_test {

using options_map = std::map<std::string, std::string>;

// A reported description written as "method host:port priority", e.g.
// "httpt-proxy relay.test:80 996"; the web proxy is left out. A line of no
// known form comes back unchanged.
inline std::string compact(const std::string& description) {
  static const std::pair<const char*, const char*> phrases[] = {
      {"Secure WebSocket tunnel to ", "wsstun-proxy"}, {"Secure WebSocket connection to ", "wsstun-direct"},
      {"WebSocket tunnel to ", "wstun-proxy"},         {"WebSocket connection to ", "wstun-direct"},
      {"HTTP tunnel to ", "httpt-"},                   {"HTTPS connection to ", "https-"},
      {"TCP connection to ", "direct"},
  };
  for (const auto& [phrase, method] : phrases) {
    const std::string p = phrase;
    if (description.compare(0, p.size(), p) != 0) continue;
    std::string rest = description.substr(p.size());
    const std::size_t open = rest.rfind(" (");
    if (open == std::string::npos || rest.back() != ')') return description;
    const std::string priority = rest.substr(open + 2, rest.size() - open - 3);
    rest.erase(open);
    const std::size_t through = rest.find(" through web proxy ");
    std::string name = method;
    if (name.back() == '-') name += through == std::string::npos ? "direct" : "proxy";
    return name + " " + rest.substr(0, through) + " " + priority;
  }
  return description;
}

// Collects the lines a selection reports.
struct report_lines {
  std::vector<std::string> lines;

  static void add(void* data, const std::string& text) {
    static_cast<report_lines*>(data)->lines.push_back(text);
  }
  void attach(vopa::AutoTransport& selection) { selection.set_report(&add, this); }
  std::vector<std::string> compacted() const {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(compact(line));
    return out;
  }
};

// Options that keep a case to itself: no stored connect options are read.
inline options_map isolated(options_map options) {
  options.emplace("noreadopt", "1");
  return options;
}

// The candidates a selection with these options reports, in trial order.
inline std::vector<std::string> listed(const options_map& options, std::string last_success = "") {
  vopa::AutoTransport selection(isolated(options), last_success);
  report_lines report;
  report.attach(selection);
  selection.get_transports();
  return report.compacted();
}

// The web proxy settings of the environment, removed for the life of the
// object so that only the options name proxies.
class no_environment_proxy {
 public:
  no_environment_proxy() {
    for (const char* name : names) {
      if (const char* value = std::getenv(name)) m_saved.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~no_environment_proxy() {
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  no_environment_proxy(const no_environment_proxy&) = delete;
  no_environment_proxy& operator=(const no_environment_proxy&) = delete;

 private:
  static constexpr const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"};
  std::vector<std::pair<std::string, std::string>> m_saved;
};

// A provider of proxy credentials that answers with one fixed account and
// records each request as "first <proxy>" or "retry <proxy>".
class recording_provider : public vopa::httpt_password {
 public:
  recording_provider(std::string user, std::string password)
      : m_user(std::move(user)), m_password(std::move(password)) {}

  void get_credentials(bool rejected, std::string proxy, std::string& user, std::string& password) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_calls.push_back((rejected ? "retry " : "first ") + proxy);
    }
    if (before_answer) before_answer();
    user = m_user;
    password = m_password;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }

  // Runs inside each request before the answer, on the asking thread.
  std::function<void()> before_answer;

 private:
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::string m_user, m_password;
};

}  // namespace transport_test
