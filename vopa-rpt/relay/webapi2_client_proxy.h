#pragma once

#include <map>
#include <string>

#include "relay/webapi2.h"
#include "relay/webapi2_client.h"
#include "runtime/rec_mutex.h"

namespace vopa {

// The client of a caller without a sink: it makes a webapi2_client when one
// is needed and a new one, with a new connection, after the last one
// finished, handing it the stored session parameters with the last token.
class webapi2_client_proxy : public webapi2::i_client {
 public:
  // The proxy's own sink to its clients; keeps the options, the current
  // client and the stored session parameters. Its mutex is taken before a
  // client's.
  class proxy_sink : public webapi2::i_sink {
   public:
    explicit proxy_sink(const std::map<std::string, std::string>& options);

    void on_connected() override;
    void on_connect_options(const std::map<std::string, std::string>& options) override;
    // Drops the current client.
    void on_closed(const exception& reason) override;
    // Keeps the token as "hs" of the stored session parameters.
    void on_weblogin(const std::string& token) override;

    // The current client, made when there is none.
    refc_obj<webapi2_client> get_or_make();
    // The current client; throws the function exception "get" when there is
    // none.
    refc_obj<webapi2_client> get();
    // Stores the parameters and gives them to the current client, if any.
    void store_session_params(const std::map<std::string, std::string>& params);

   private:
    std::map<std::string, std::string> m_options;
    rec_mutex m_mutex;
    refc_obj<webapi2_client> m_client;
    std::map<std::string, std::string> m_session_params;
  };

  explicit webapi2_client_proxy(const std::map<std::string, std::string>& options);
  // Stops the current client, if any.
  ~webapi2_client_proxy() override;

  void stop() override;
  void set_session_params(const std::map<std::string, std::string>& params) override;
  fut<qorjson::element> call(const std::string& method, const qorjson::element& params) override;
  std::string get_session_token() override;

 private:
  refc_obj<proxy_sink> m_sink;
};

}  // namespace vopa
