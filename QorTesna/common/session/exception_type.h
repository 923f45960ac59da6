#pragma once

#include <string>

namespace qor_tesna {

// The readable type name of the exception being handled (inside a catch
// block), for log lines about exceptions of an unexpected type; "unknown"
// when none is in flight.
std::string current_exception_type_name();

}  // namespace qor_tesna
