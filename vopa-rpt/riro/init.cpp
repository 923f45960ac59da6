#include "riro/init.h"

#include "base/exception.h"

namespace riro {
namespace {
vopa::rec_mutex* layer_lock = nullptr;
}  // namespace

init::init() { util_init(); }

void util_init() {
  // Never freed: the layer may be used until the process ends.
  if (!layer_lock) layer_lock = new vopa::rec_mutex;
}

vopa::rec_mutex& util_lock() {
  if (!layer_lock) throw vopa::exception::function("util_lock");
  return *layer_lock;
}

}  // namespace riro
