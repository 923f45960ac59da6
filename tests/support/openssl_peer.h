#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace qor_test {

// The system's openssl command as a test peer. Distributions and hardened
// images leave cipher suites out, by policy or when OpenSSL is built, so a
// case that needs one asks first and is skipped, never failed, when the
// peer cannot do what it needs. Every openssl the tests start runs with the
// project's own configuration (OPENSSL_CONF, set for every test case), so
// what is asked here is what the library offers, not a machine's policy.

// True when `openssl ciphers SUITES` matches at least one suite. Asked once
// per suite list in a process.
bool openssl_offers(const std::string& suites);

// The first of the cipher suite lists that the system openssl offers, or
// "" when it offers none of them.
std::string first_offered(std::initializer_list<const char*> suites);

// The message a skipped case gives: what the peer lacks.
std::string openssl_lacks(const std::string& suites);

}  // namespace qor_test

// Skips the running case when the system openssl offers no suite of SUITES.
#define QOR_SKIP_UNLESS_OPENSSL_OFFERS(suites)                                \
  do {                                                                        \
    if (!::qor_test::openssl_offers(suites))                                  \
      GTEST_SKIP() << ::qor_test::openssl_lacks(suites);                      \
  } while (false)
