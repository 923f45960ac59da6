#pragma once

namespace qor_tesna {

// Writes the head of the log: "--START--", the build's identity table
// (version_info) one "  name:value" line per row, and whether this copy is
// not the installed program. Called by the program's entry before anything
// else is logged.
void dump_trace_header();

}  // namespace qor_tesna
