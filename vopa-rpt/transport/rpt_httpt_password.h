#pragma once

#include "runtime/object.h"
#include "runtime/refc_obj.h"
#include "transport/httpt_password.h"
#include "tunnel/httpt_auth_engine.h"

namespace vopa {

// The tunnels' credentials source over the transport selection's provider:
// every request is passed on unchanged. An empty provider fails each request
// with the empty-handle error.
refc_obj<httpt_auth_engine::i_httpt_password> rpt_httpt_password(object<httpt_password> provider);

}  // namespace vopa
