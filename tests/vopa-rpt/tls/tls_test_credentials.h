#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// Credentials made by the openssl command in a fresh temp folder: a CA, a
// server certificate for "localhost" signed by it, an unrelated second CA,
// and ffdhe2048 DH parameters. Nothing is built into the program.
class tls_test_credentials {
 public:
  tls_test_credentials() {
    char pattern[] = "/tmp/tls_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    m_dir = made;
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
  ~tls_test_credentials() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  tls_test_credentials(const tls_test_credentials&) = delete;
  tls_test_credentials& operator=(const tls_test_credentials&) = delete;

  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  std::string text(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Runs a shell command inside the folder; throws when it fails.
  void run(const std::string& command) const {
    std::string line = "cd '" + m_dir + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  std::string ca() const { return text("ca.pem"); }
  std::string other_ca() const { return text("other.pem"); }
  // One PEM text with the certificate and its key, as a server installs it.
  std::string server_pem() const { return text("server.pem") + text("server.key"); }
  std::string dh() const { return text("dh.pem"); }

 private:
  std::string m_dir;
};
