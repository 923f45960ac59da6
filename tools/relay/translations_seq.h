#pragma once

#include <string>

namespace standin {

// The sequence string of a translations packet, read from its end: the
// aliases (count, then per entry three strings and the name), the
// translations (a map four levels deep) and then the sequence string.
// Nothing in front of it is read. Throws vopa::exception when the packet
// does not hold those fields.
std::string translations_seq(std::string packet);

}  // namespace standin
