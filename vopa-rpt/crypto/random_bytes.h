#pragma once

#include <cstddef>
#include <string>

namespace riro {

// The process-wide generator for keys, nonces, TLS and random tokens: an
// mbed TLS CTR_DRBG seeded once from the system entropy source, guarded by
// one recursive mutex. Never the general-purpose vopa::rand.

// Module initialiser: creates the mutex and seeds the generator. Later
// calls do nothing; the generator is also created on first use.
// Throws vopa::exception when the generator cannot be seeded.
void init_crypto();

// Fills count bytes (nothing for count <= 0). The flag has no effect.
// Throws vopa::exception when the generator fails.
void crypto_random_bytes(char* out, int count, bool);
// Appends count random bytes (nothing for count <= 0).
void crypto_random_bytes(std::string& out, int count, bool);

// The random callback in mbed TLS's form (context unused); 0 on success,
// else the generator's error code.
int rnd_f_v(void* context, unsigned char* out, size_t count);

}  // namespace riro

namespace vopa {

// count bytes, each the low 8 bits of one vopa::rand: a challenge, not a
// secret.
std::string get_challenge(int count);

}  // namespace vopa
