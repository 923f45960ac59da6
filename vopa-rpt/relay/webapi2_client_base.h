#pragma once

#include <map>
#include <string>

#include "relay/webapi2.h"
#include "relay/webapi2_client.h"

namespace vopa {

// The client of a caller with a sink: one webapi2_client, made at once, that
// finishes for good when its connection ends.
class webapi2_client_base : public webapi2::i_client {
 public:
  webapi2_client_base(const std::map<std::string, std::string>& options,
                      refc_obj<webapi2::i_sink> sink);
  // Stops the client.
  ~webapi2_client_base() override;

  void stop() override;
  void set_session_params(const std::map<std::string, std::string>& params) override;
  fut<qorjson::element> call(const std::string& method, const qorjson::element& params) override;
  std::string get_session_token() override;

 private:
  refc_obj<webapi2_client> m_client;
};

}  // namespace vopa
