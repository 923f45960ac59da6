#pragma once

#include <string>

namespace platform {

// How one call to a secret store ended.
enum class secret_status {
  ok,
  not_found,  // no item has that service and account
  failed,     // the store could not be asked, or refused
};

struct secret_outcome {
  secret_status status = secret_status::failed;
  // Why it was not ok, in words fit for a log line; never holds a secret.
  std::string message;

  bool ok() const { return status == secret_status::ok; }
};

// The user's store of secret values (the keychain): items named by a
// service and an account, each holding one password as bytes. Several items
// with the same names count as one; which of them find reads is not
// specified.
//
// Implementations never ask the user anything (no unlock or password
// dialog): when the store is locked or out of reach they fail at once.
class secret_store {
 public:
  virtual ~secret_store() = default;

  // The password of the item, into *password when that is not null (found
  // without reading it otherwise).
  virtual secret_outcome find(const std::string& service, const std::string& account,
                              std::string* password) = 0;
  // Replaces the password of the item, or adds the item.
  virtual secret_outcome save(const std::string& service, const std::string& account,
                              const std::string& password) = 0;
  // Deletes every item with these names, whatever its password.
  virtual secret_outcome remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace platform
