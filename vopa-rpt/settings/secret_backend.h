#pragma once

#include <memory>

#include "platform/secret_store.h"

namespace riro {

// The keychain behind the secure values of the settings store: the desktop
// session's Secret Service (platform/secret_service_store.h) unless another
// store has been put in its place.
std::shared_ptr<platform::secret_store> secret_backend();

// Puts store in place of the keychain for the whole process, e.g. an
// in-memory one in tests; null puts the Secret Service back. Calls already
// running finish with the store they started with.
void set_secret_backend(std::shared_ptr<platform::secret_store> store);

}  // namespace riro
