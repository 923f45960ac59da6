#pragma once

#include <string>

namespace qor_tesna {

// The state path of a grid's sessions node: "grids." + the grid name
// percent-encoded (strict: only letters, digits and "_" pass; a blank is
// "+", so a dot is "%2e" and never adds a level) + ".sessions".
std::string sessions_node_path(const std::string& grid);

}  // namespace qor_tesna
