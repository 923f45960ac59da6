#pragma once

#include "base/tr_callback.h"

namespace qor_tesna {

// Creates the executors and installs the translator (null: keep the
// default); the second call throws vopa::exception "startup" and changes
// nothing. Used by session::startup only.
void start_session_services(vopa::tr_callback* translator);

}  // namespace qor_tesna
