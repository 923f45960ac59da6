#include "core/decoder_pool.h"

#include "runtime/hardware_threads.h"
#include "runtime/thread_pool.h"

namespace jorm {

vopa::executor decoder_pool_executor() {
  // Never destroyed: decoders post to it until the process ends.
  static const vopa::thread_pool* const pool =
      new vopa::thread_pool(vopa::hardware_threads(), 3000, vopa::thread::normal);
  return pool->as_executor();
}

}  // namespace jorm
