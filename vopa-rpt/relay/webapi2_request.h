#pragma once

#include <map>
#include <string>

#include "json/element.h"
#include "netbuf/netbuf.h"

namespace vopa::webapi2 {

// The body of one request, without its call id and framing, in packet
// encoding front to back: the session parameters when given (map container
// form), the params element, the params' byte size (int), the method name.
netbuf request_body(const std::map<std::string, std::string>* session_params,
                    const qorjson::element& params, const std::string& method);

// Reply frames larger than this are refused: the stream is given up.
constexpr int max_reply_size = 16 * 1024 * 1024;

}  // namespace vopa::webapi2
