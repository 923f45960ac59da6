#pragma once

#include <string>

namespace vopa {

// A mailto: link with optional subject and body.
struct mailto {
  std::string to;
  std::string subject;
  std::string body;

  // "mailto:<to>", then "?subject=...&body=..." for the non-empty ones,
  // strictly percent-encoded (spaces as %20).
  std::string as_string() const;
};

}  // namespace vopa
