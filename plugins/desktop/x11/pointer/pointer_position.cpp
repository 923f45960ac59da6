#include "pointer/pointer_position.h"

#include <cstdlib>

namespace x11 {

vopa_abi::Point query_pointer(const connection& x) {
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr);
  if (!reply) return {0, 0};
  const vopa_abi::Point position{reply->root_x, reply->root_y};
  std::free(reply);
  return position;
}

}  // namespace x11
