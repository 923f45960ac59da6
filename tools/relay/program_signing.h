#pragma once

#include <set>
#include <string>

namespace standin {

// A program in the signed-parts form a client asks for with
// "use_signed_format": the file cut into chunks of `chunk_bytes`, each sent
// as its bytes or, when its MD5 is in `client_md5s`, as the MD5 alone; and
// a PKCS#1 v1.5 signature by the PEM private key over the bare SHA-512 of
// the file. Throws vopa::exception when the key cannot sign.
std::string signed_program(const std::string& file, const std::set<std::string>& client_md5s,
                           const std::string& key_pem, std::size_t chunk_bytes = 64 * 1024);

}  // namespace standin
