#pragma once

#include <string>

namespace riro {

// This computer's host name cut at its first '.': host gets the part before
// it, domain the part after it; without a '.', host gets the whole name and
// domain is emptied. Throws the function exception "get_hostname" when the
// name cannot be read.
void get_hostname(std::string& host, std::string& domain);

// The cut of get_hostname for a given name.
void split_hostname(const std::string& name, std::string& host, std::string& domain);

}  // namespace riro
