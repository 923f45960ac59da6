#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace qor_test {

// Sets an environment variable (null: unsets it) for one scope, then puts
// back what was there before.
class env_scope {
 public:
  env_scope(const char* name, const char* value) : m_name(name) {
    if (const char* old = ::getenv(name)) m_old = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  env_scope(const char* name, const std::string& value) : env_scope(name, value.c_str()) {}
  ~env_scope() {
    if (m_old)
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }
  env_scope(const env_scope&) = delete;
  env_scope& operator=(const env_scope&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

}  // namespace qor_test
