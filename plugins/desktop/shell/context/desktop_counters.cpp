#include "context/desktop_counters.h"

namespace desktop {

desktop_counters& counters() {
  // Constant-initialised: the counters read 0 before any code of the
  // library runs, and the host may read them until the process ends.
  static desktop_counters all;
  return all;
}

}  // namespace desktop
