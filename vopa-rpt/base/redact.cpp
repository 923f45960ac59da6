/*
 * Nothing of a non-empty secret, not even its length, reaches the result.
 */
#include "base/redact.h"

namespace vopa {

std::string redacted(std::string_view secret) { return secret.empty() ? "" : "<redacted>"; }

}  // namespace vopa
