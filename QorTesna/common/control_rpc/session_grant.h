#pragma once

#include <string>

namespace qor {

// What the relay grants a desk for its session, from a new session or from a
// resumed one. server and database_id come only from relays that send them;
// without them the values the caller put there stay.
struct session_grant {
  std::string desk_private_key;
  std::string grid;
  std::string key;
  std::string session_id;
  std::string code;
  unsigned long long channel_sequence = 0;
  int server = 0;
  std::string database_id;
};

}  // namespace qor
