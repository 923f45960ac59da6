#pragma once

#include <cstdint>
#include <string>

#include "plugin_host/session_program_ifc_imp.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "runtime/refc_obj.h"

namespace qor_tesna::plugin_v4 {

// The loading pass of one session: moves each definition of the session's
// program interface through the availability states, has packages looked
// for, verified, downloaded and unpacked, and loads the library of each
// wanted plug-in once per process.
//
// Everything here runs on the plug-in executor, whose one thread serialises
// the process-wide library registry and every availability change.

using program_ref = vopa::refc_obj<session_program_ifc_imp>;
using def_ref = vopa::refc_obj<plugin_def>;
using prep_ref = vopa::refc_obj<session_program_ifc_imp::plugin_def_prep>;

// Under the program interface's mutex: the key of the first definition in
// table order whose name is plugin_name (any name when empty) and whose
// availability is avail_preparing for limit -1, else between
// avail_preparing and limit inclusive; -1 when there is none.
std::int32_t find_def_by_status(const session_program_ifc_imp& program, const std::string& plugin_name,
                                std::int32_t limit);

// Shows def's availability at "plugins.<name>.status": "downloading" while
// wanted, preparing or transferring, then "extracted", "loaded" or
// "invalid"; nothing for avail_none.
void publish_plugin_status(const session_program_ifc_imp& program, const plugin_def& def);

// One loading pass; posts itself again while a pass changes anything.
void plugin_lib_load(const program_ref& program);

// Posts the pass to the program interface's plug-in executor, holding a
// reference until it has run. Throws when there is no executor.
void post_plugin_lib_load(const program_ref& program);

// First step of a preparation: the package from the finished download, else
// the shipped one, else the cached one, verified against def's list entry
// and unpacked. Refusal texts go to record.error. Always true; throws on
// failures that are not refusals (an unwritable folder, a full disk).
bool plugin_prepare_task(plugin_def& def, session_program_ifc_imp::plugin_def_prep& record);

// Second step: takes the prepared package into def, or starts the download,
// or gives def up; shows the outcome, then runs the pass at once.
void plugin_prepared_task(const program_ref& program, const def_ref& def, const prep_ref& record,
                          bool first_step);

}  // namespace qor_tesna::plugin_v4
