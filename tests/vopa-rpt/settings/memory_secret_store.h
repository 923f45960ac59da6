#pragma once

// An in-memory keychain for the tests of the secure values and of their
// callers: installed in place of the Secret Service while it lives.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"
#include "settings/secret_backend.h"

namespace settings_test {

class memory_secret_store : public platform::secret_store {
 public:
  using name = std::pair<std::string, std::string>;  // service, account

  platform::secret_outcome find(const std::string& service, const std::string& account,
                                std::string* password) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_failure) return {platform::secret_status::failed, *m_failure};
    const auto item = m_items.find({service, account});
    if (item == m_items.end()) return {platform::secret_status::not_found, "no such item"};
    if (password) *password = item->second;
    return {platform::secret_status::ok, ""};
  }

  platform::secret_outcome save(const std::string& service, const std::string& account,
                                const std::string& password) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_failure || m_refuse_changes) return {platform::secret_status::failed, failure_text()};
    m_items[{service, account}] = password;
    return {platform::secret_status::ok, ""};
  }

  platform::secret_outcome remove(const std::string& service, const std::string& account) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_failure || m_refuse_changes) return {platform::secret_status::failed, failure_text()};
    if (m_items.erase({service, account}) == 0)
      return {platform::secret_status::not_found, "no such item"};
    return {platform::secret_status::ok, ""};
  }

  // The items as they are now.
  std::map<name, std::string> items() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_items;
  }
  void put(const std::string& service, const std::string& account, const std::string& password) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_items[{service, account}] = password;
  }
  // Every call fails with this message from now on.
  void fail_everything(const std::string& message) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failure = message;
  }
  // Lookups still work, saving and removing fail with this message.
  void refuse_changes(const std::string& message) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_refuse_changes = message;
  }

 private:
  std::string failure_text() const { return m_failure ? *m_failure : *m_refuse_changes; }

  mutable std::mutex m_mutex;
  std::map<name, std::string> m_items;
  std::optional<std::string> m_failure;
  std::optional<std::string> m_refuse_changes;
};

// Puts a memory_secret_store in place of the keychain for its lifetime.
class scoped_memory_keychain {
 public:
  scoped_memory_keychain() : m_store(std::make_shared<memory_secret_store>()) {
    riro::set_secret_backend(m_store);
  }
  ~scoped_memory_keychain() { riro::set_secret_backend(nullptr); }
  scoped_memory_keychain(const scoped_memory_keychain&) = delete;
  scoped_memory_keychain& operator=(const scoped_memory_keychain&) = delete;

  memory_secret_store& store() { return *m_store; }

 private:
  std::shared_ptr<memory_secret_store> m_store;
};

}  // namespace settings_test
