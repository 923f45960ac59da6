#pragma once

namespace vopa {

// The process-wide general-purpose pseudo-random source: one MT19937 shared
// by every thread (and, through the host table, by every module) of the
// process. It is predictable by design and must never produce keys,
// passwords, tokens or any other secret; those come from the crypto module's
// entropy generator.

// The next MT19937 output shifted right by one bit: 0 to 2147483647. A
// module bound to a host returns the host's numbers. Before init_rand the
// generator starts from the standard seed 5489.
int rand();

// Module initialiser: reseeds the generator from the time, the processor
// clock, the calling thread's id and the process id.
void init_rand();

// Seeds the system's srand and then srandom, each from a freshly computed
// mix of the same four values.
void init_random();

}  // namespace vopa
