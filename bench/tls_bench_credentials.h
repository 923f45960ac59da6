#pragma once

// Credentials for the TLS benchmarks: a CA and a server certificate it
// signed (RSA 2048, SHA-256) and ffdhe2048 parameters, made once with the
// openssl command in a temp folder, then parsed for the engine. Nothing is
// stored on disk afterwards.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "runtime/object.h"
#include "tls/xyssl_credentials.h"

namespace tls_bench {

struct credentials {
  std::string ca, cert, key, dh;
};

inline credentials make_credentials() {
  char pattern[] = "/tmp/tls_bench_XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  const std::string dir = pattern;
  const std::string commands =
      "cd '" + dir + "' && "
      "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj /CN=BenchCA "
      "-keyout ca.key -out ca.pem && "
      "openssl req -newkey rsa:2048 -sha256 -nodes -subj /CN=localhost "
      "-keyout server.key -out server.csr && "
      "openssl x509 -req -sha256 -days 2 -in server.csr -CA ca.pem -CAkey ca.key "
      "-CAcreateserial -out server.pem && "
      "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem";
  const bool ok = std::system((commands + " >/dev/null 2>&1").c_str()) == 0;
  auto text = [&](const char* name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  credentials made;
  if (ok) made = {text("ca.pem"), text("server.pem"), text("server.key"), text("dh.pem")};
  std::filesystem::remove_all(dir);
  if (!ok) throw std::runtime_error("openssl failed");
  return made;
}

// Parsed once and shared by both sides of every contest.
struct parsed {
  credentials text = make_credentials();
  vopa::object<vopa::xyssl_x509> ca{new vopa::xyssl_x509};
  vopa::object<vopa::xyssl_x509> cert{new vopa::xyssl_x509};
  vopa::object<vopa::xyssl_rsa> key{new vopa::xyssl_rsa};
  parsed() {
    ca->parse(text.ca);
    cert->parse(text.cert);
    key->parse(text.key, "");
  }
};

inline parsed& creds() {
  static parsed p;
  return p;
}

}  // namespace tls_bench
