/*
 * Chooses the client by the sink: with one, a client that ends with its connection; without, a
 * proxy that renews it.
 */
#include "relay/webapi2.h"
#include "relay/webapi2_client_base.h"
#include "relay/webapi2_client_proxy.h"

namespace vopa::webapi2 {

refc_obj<i_client> create(const std::map<std::string, std::string>& options,
                          refc_obj<i_sink> sink) {
  if (sink) return refc_obj<i_client>(new webapi2_client_base(options, std::move(sink)));
  return refc_obj<i_client>(new webapi2_client_proxy(options));
}

}  // namespace vopa::webapi2
