#pragma once

#include <map>
#include <string>

namespace standin {

// The connection keys a relay hands out inside TLS: the given keys plus
// "key_hash", the lower-case hexadecimal SHA-256 of their vopa_packet map,
// which a client sends back to learn whether its copy is still current.
std::map<std::string, std::string> connection_keys_with_hash(
    std::map<std::string, std::string> keys);

}  // namespace standin
