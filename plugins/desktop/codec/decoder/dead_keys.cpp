/*
 * Holds the one shared dead-key state, created on first use.
 */
#include "decoder/dead_keys.h"

namespace jorm {

dead_key_state& dead_keys() {
  static dead_key_state state;
  return state;
}

}  // namespace jorm
