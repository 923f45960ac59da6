#pragma once

#include <chrono>

#include "platform/secret_store.h"

namespace platform {

// The keychain of the desktop session: the Secret Service
// (org.freedesktop.secrets, e.g. gnome-keyring) on the D-Bus session bus,
// reached through libsecret.
//
// Items carry the attributes "service" and "account"; new ones are generic
// passwords in the default collection. Nothing here can show the user a
// dialog: the service is asked without unlocking anything, a locked item or
// collection is a failure, and a prompt that the service asks for is refused.
// Without a session bus (neither DBUS_SESSION_BUS_ADDRESS nor
// $XDG_RUNTIME_DIR/bus) a call fails before any D-Bus traffic, so no bus is
// started for it. Each call, every D-Bus round trip included, gives up after
// the time limit.
//
// Any thread may call it; every call makes its own connection objects.
class secret_service_store : public secret_store {
 public:
  static constexpr std::chrono::milliseconds default_limit{5000};

  explicit secret_service_store(std::chrono::milliseconds limit = default_limit) : m_limit(limit) {}

  secret_outcome find(const std::string& service, const std::string& account,
                      std::string* password) override;
  secret_outcome save(const std::string& service, const std::string& account,
                      const std::string& password) override;
  secret_outcome remove(const std::string& service, const std::string& account) override;

 private:
  std::chrono::milliseconds m_limit;
};

}  // namespace platform
