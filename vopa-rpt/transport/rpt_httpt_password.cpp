/*
 * Lets the tunnels ask the transport selection's credentials provider through their own interface,
 * by wrapping it in an adapter that shares ownership of it.
 */
#include "transport/rpt_httpt_password.h"

#include <utility>

namespace vopa {
namespace {

class provider_adapter final : public httpt_auth_engine::i_httpt_password {
 public:
  explicit provider_adapter(object<httpt_password> provider) : m_provider(std::move(provider)) {}

  void get_credentials(bool rejected, const std::string& proxy, std::string& user,
                       std::string& password) override {
    // get() throws on an empty handle, so a missing provider shows up here, not at construction.
    m_provider.get()->get_credentials(rejected, proxy, user, password);
  }

 private:
  object<httpt_password> m_provider;
};

}  // namespace

refc_obj<httpt_auth_engine::i_httpt_password> rpt_httpt_password(object<httpt_password> provider) {
  return refc_obj<httpt_auth_engine::i_httpt_password>(new provider_adapter(std::move(provider)));
}

}  // namespace vopa
