#pragma once

namespace qor_tesna::plugin_v4 {

// Logs the exception being handled under area as "bug in common: <text>
// line: <site>" ("NA" for the text of an exception that is no
// std::exception). For the host's guarded calls into another module's code;
// called in a catch block. Never throws.
void log_escaped(const char* area, int site) noexcept;

}  // namespace qor_tesna::plugin_v4
