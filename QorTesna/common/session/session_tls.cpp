#include "session/session_tls.h"

#include "base/exception.h"
#include "config_init/resource_folder.h"
#include "files/whole_file.h"
#include "tls/xyssl_ctx.h"

namespace qor_tesna {

namespace {

std::string configured_or(const vopa::refc_obj<configuration_i>& config, const char* key,
                          const char* file_name) {
  std::string path = config ? config->get(key) : std::string();
  return path.empty() ? resource_folder("conf_static") + file_name : path;
}

// Runs one set-up step; an engine failure becomes an error naming the file
// (the engine's own text says nothing about which one, and the file's
// content is never shown).
template <class F>
void use_file(const char* role, const std::string& path, F&& step) {
  try {
    step(read_session_tls_file(path));
  } catch (const vopa::exception& e) {
    if (e.description().find(path) != std::string::npos) throw;
    throw vopa::exception(std::string("session TLS ") + role + " not usable: " + path);
  }
}

}  // namespace

session_tls_paths session_tls_files(const vopa::refc_obj<configuration_i>& config) {
  return {configured_or(config, session_tls_ca_key, "session_ca.pem"),
          configured_or(config, session_tls_desk_key, "session_desk.pem"),
          configured_or(config, session_tls_dh_key, "session_dh.pem")};
}

std::string read_session_tls_file(const std::string& path) {
  std::string text;
  try {
    vopa::get_file(text, path);
  } catch (const vopa::exception&) {
    text.clear();  // the system's text is replaced by one that names only the path
  }
  if (text.empty()) throw vopa::exception("session TLS file not readable: " + path);
  return text;
}

void setup_session_tls(vopa::xyssl_ctx& context, const session_tls_paths& files, bool desk) {
  if (desk) {
    use_file("certificate and key", files.desk,
             [&](const std::string& pem) { context.use_cert(pem, pem, ""); });
    context.set_verify_peer(false);
  } else {
    use_file("CA certificate", files.ca, [&](const std::string& pem) { context.use_trusted_ca(pem, ""); });
    context.set_verify_peer(true);
  }
  use_file("DH parameters", files.dh, [&](const std::string& pem) { context.use_dh(pem); });
}

}  // namespace qor_tesna
