#pragma once

#include <string>

#include "config/configuration.h"
#include "runtime/refc_obj.h"

namespace vopa {
class xyssl_ctx;
}

namespace qor_tesna {

// The TLS material of the end-to-end session channel: three PEM files whose
// paths are configuration keys. An empty key means the file of that name in
// the resource folder "conf_static", which the build makes once per tree.
// Only the paths are kept in the configuration; the texts are read when a
// channel is set up and live only in memory, and no error names more than
// the path.
//
// Every copy of a build shares the desk's key, so the channel proves "a desk
// of this build" to the client, not which desk.
inline constexpr const char* session_tls_ca_key = "session_tls.ca_file";      // CA the client trusts
inline constexpr const char* session_tls_desk_key = "session_tls.desk_file";  // certificate + key
inline constexpr const char* session_tls_dh_key = "session_tls.dh_file";      // DH parameters

struct session_tls_paths {
  std::string ca;
  std::string desk;
  std::string dh;
};

// The configured paths, each defaulted when its key is empty; all defaults
// when config is empty.
session_tls_paths session_tls_files(const vopa::refc_obj<configuration_i>& config);

// The whole content of a material file; throws vopa::exception naming the
// path when it is missing, unreadable or empty.
std::string read_session_tls_file(const std::string& path);

// Sets a fresh context up for one side from the files:
//   desk:   its certificate and key (one PEM, no password), no certificate
//           asked of the peer;
//   client: trusts the CA only (no host name check), the peer's certificate
//           required;
//   both:   the DH parameters.
// Reads only the files the side uses. Throws vopa::exception naming the path
// of a file that cannot be read or used.
void setup_session_tls(vopa::xyssl_ctx& context, const session_tls_paths& files, bool desk);

}  // namespace qor_tesna
