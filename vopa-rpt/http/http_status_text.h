#pragma once

#include <string>

namespace riro {

// Fills the process-wide table of standard HTTP reason phrases. Runs once
// during start-up; the table is read without a lock afterwards.
void http_init_error_codes();

// The reason phrase of code from the table; without an entry a generic text
// by the code's class ("OK", "Redirect", "Error"), or "" outside 100..599.
std::string get_http_response_text(int code);

}  // namespace riro
