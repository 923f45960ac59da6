/*
 * Builds the state path of a grid's sessions: "a.b" gives "grids.a%2eb.sessions".
 */
#include "sessions_list/sessions_node.h"

#include "base/url_encoding.h"

namespace qor_tesna {

std::string sessions_node_path(const std::string& grid) {
  return "grids." + vopa::urlencode(grid, vopa::urlencode_strict, true) + ".sessions";
}

}  // namespace qor_tesna
