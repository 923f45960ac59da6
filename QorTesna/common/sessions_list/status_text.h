#pragma once

#include <string>

namespace qor_tesna {

// The text of a session status code: 0 "waiting for client", 1 "active",
// 2 "paused", 3 "finished", 4 "cancelled"; any other code reads "active".
const char* status_text(int status);

// The code of a status text as the server writes it; an unknown text is 1.
int status_code(const std::string& text);

}  // namespace qor_tesna
