#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/test_files.h"

// Credentials made by the openssl command in a fresh temp folder: a CA, a
// server certificate for "localhost" signed by it, an unrelated second CA,
// and ffdhe2048 DH parameters. Nothing is built into the program.
class tls_test_credentials {
 public:
  tls_test_credentials() {
    if (m_folder.path().empty()) throw std::runtime_error("mkdtemp failed");
    run("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj /CN=TestCA "
        "-keyout ca.key -out ca.pem");
    run("openssl req -newkey rsa:2048 -sha256 -nodes -subj /CN=localhost "
        "-keyout server.key -out server.csr");
    run("openssl x509 -req -sha256 -days 2 -in server.csr -CA ca.pem -CAkey ca.key "
        "-CAcreateserial -out server.pem");
    run("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj /CN=OtherCA "
        "-keyout other.key -out other.pem");
    run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem");
  }

  std::string path(const std::string& name) const { return m_folder.file(name); }
  std::string text(const std::string& name) const { return qor_test::read_file(path(name)); }
  // Runs a shell command inside the folder; throws when it fails.
  void run(const std::string& command) const {
    std::string line = "cd '" + m_folder.path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  std::string ca() const { return text("ca.pem"); }
  std::string other_ca() const { return text("other.pem"); }
  // One PEM text with the certificate and its key, as a server installs it.
  std::string server_pem() const { return text("server.pem") + text("server.key"); }
  std::string dh() const { return text("dh.pem"); }

 private:
  qor_test::temp_folder m_folder;
};
