#pragma once

#include <string>

namespace standin {

// What the relay's TLS server presents, as PEM texts: a leaf certificate for
// "localhost" and 127.0.0.1 and its RSA key, and the CA certificate that
// signed the leaf, which a client can trust or pin.
struct relay_credentials {
  std::string ca_certificate;
  std::string ca_key;
  std::string certificate;
  std::string key;
};

// A new CA with a 2048-bit RSA key. Throws vopa::exception when mbed TLS
// fails.
relay_credentials make_ca();
// A new leaf key and certificate signed by the CA of `credentials`, which
// keeps its CA fields. Throws vopa::exception when mbed TLS fails.
void make_leaf(relay_credentials& credentials);

}  // namespace standin
