#pragma once

#include <string>

namespace qor_tesna::plugin_v4 {

// A line of the state tree's log area, "state_impl".
void state_log(const std::string& text);

// Logs the exception being handled as "bug in common: <text> line: <site>"
// ("NA" for the text of an exception that is no std::exception); called in
// a catch block, before the exception is passed on.
void state_log_escaped(int site);

}  // namespace qor_tesna::plugin_v4
