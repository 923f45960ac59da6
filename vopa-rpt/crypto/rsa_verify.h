#pragma once

#include <mbedtls/rsa.h>

// RSA public keys travel as a compact blob: a 16-bit big-endian length and
// that many bytes of the modulus (big-endian unsigned), then the same for the
// public exponent. Bytes after the exponent are ignored.

// Loads a key blob into `rsa` (which this initialises); false, with the
// context freed, when the blob is malformed.
bool verify_rsa_read(mbedtls_rsa_context& rsa, const unsigned char* key, int key_length);

// True when `signature` is a PKCS#1 v1.5 signature whose payload is exactly
// the bare `hash` bytes (no DigestInfo in front) under the key blob. Every
// problem, a malformed key included, gives false.
bool verify_rsa(const unsigned char* key, int key_length, const unsigned char* signature,
                int signature_length, const unsigned char* hash, int hash_length);
