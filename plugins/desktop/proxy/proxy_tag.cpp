/*
 * Turns a tag number into text; a number without an enumerator reaches the default, so 99 gives
 * "99".
 */
#include "proxy/proxy_tag.h"

namespace desktop {

std::string tag_name(int tag) {
  switch (static_cast<proxy_tag>(tag)) {
    case proxy_tag::stream_bytes: return "buf";
    case proxy_tag::stop: return "broken";
    case proxy_tag::disconnect: return "disconnect";
    case proxy_tag::settings: return "setting";
    default: return std::to_string(tag);
  }
}

}  // namespace desktop
