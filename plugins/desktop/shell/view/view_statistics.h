#pragma once

#include <string>

#include "decoder/decoder.h"
#include "runtime/refc_obj.h"

namespace desktop {

// The root node under which each view describes its statistics.
inline constexpr const char* statistics_node = "debug.performance.jorm";

// The statistics key of a runner's node: its name with every "." as "_"
// ("view.id_3" gives "view_id_3").
std::string statistics_key(const std::string& node_name);

// Describes the decoder's statistics under the key in the root node
// "debug.performance.jorm" and, every 100 ms on the decoder's executor,
// hands their values (a packet map of strings) to the host's process-wide
// callback of the key's name. Returns the task's id for vopa::cancel_task,
// whose clean-up deletes the description and lets the decoder go; 0, with
// nothing done, while the host's init object is unknown.
long long start_view_statistics(vopa::refc_obj<jorm::decoder> decoder, const std::string& key);

}  // namespace desktop
