#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_files.h"

// Certificates made for one test process with the openssl command, never
// stored with the sources: a CA, a server certificate it signed (CN
// "localhost"), and a self-signed certificate that no trusted CA vouches for.
// All keys RSA 2048, signatures SHA-256.
namespace tls_test {

struct credentials {
  std::string folder;
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
  std::string rogue_cert;
  std::string rogue_key;

  std::string path(const char* name) const { return folder + "/" + name; }
};

inline bool run_quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Made once per process; fails the calling test when openssl is missing.
inline const credentials& make_credentials() {
  static const qor_test::temp_folder folder;  // goes when the process ends
  static const credentials made = [] {
    credentials c;
    if (folder.path().empty()) return c;
    c.folder = folder.path();
    const std::string in = "cd '" + c.folder + "' && ";
    const std::string days = " -days 2 -sha256";
    bool ok =
        run_quiet(in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem" +
                  days + " -subj '/CN=QorTesna Test CA'") &&
        run_quiet(in + "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
                       " -sha256 -subj '/CN=localhost'") &&
        run_quiet(in + "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                       " -CAcreateserial -out server.pem" + days) &&
        run_quiet(in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key"
                       " -out rogue.pem" + days + " -subj '/CN=localhost'");
    if (!ok) return credentials{};
    c.ca_cert = qor_test::read_file(c.path("ca.pem"));
    c.server_cert = qor_test::read_file(c.path("server.pem"));
    c.server_key = qor_test::read_file(c.path("server.key"));
    c.rogue_cert = qor_test::read_file(c.path("rogue.pem"));
    c.rogue_key = qor_test::read_file(c.path("rogue.key"));
    return c;
  }();
  EXPECT_FALSE(made.server_key.empty()) << "openssl could not make test certificates";
  return made;
}

}  // namespace tls_test
