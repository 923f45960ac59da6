#pragma once

#include "runtime/refc_obj.h"
#include "socket/runner_factory.h"

namespace desktop {

// The runners every desktop socket of the library starts: the stream runner
// over the encoder proxy where this side shares, the view runner over the
// decoder where it views. One for the process.
vopa::refc_obj<runner_factory> desktop_runners();

}  // namespace desktop
