#pragma once

#include <string>

namespace vopa {

// Opens a file, folder or link with the desktop's default handler
// (xdg-open) and returns without waiting for it. xdg-open takes no options
// and no "--", so a target that is empty or begins with '-' (which it would
// read as an option) is refused with the function exception "generic_open";
// a failed start throws as start_detached.
void generic_open(std::string target);

// Opens a mailto link to the recipient with the subject and body with
// generic_open. The fourth argument is not used.
void send_email(std::string to, std::string subject, std::string body, std::string);

}  // namespace vopa
