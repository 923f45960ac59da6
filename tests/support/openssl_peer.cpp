/*
 * Finds out what the system's openssl supports by running it, and remembers each answer for the
 * life of the process. first_offered asks openssl_offers about each list in turn, so it shares
 * those answers.
 */
#include "support/openssl_peer.h"

#include <chrono>
#include <exception>
#include <map>
#include <mutex>

#include "support/child_process.h"

namespace qor_test {

bool openssl_offers(const std::string& suites) {
  static std::mutex mutex;
  static std::map<std::string, bool> answers;
  std::lock_guard<std::mutex> hold(mutex);
  const auto known = answers.find(suites);
  if (known != answers.end()) return known->second;
  bool offered = false;
  try {
    const program_result result = run_program({"/usr/bin/openssl", "ciphers", suites}, std::chrono::seconds(60));
    // A timeout, a non-zero exit or an exception all count as not offered, and that answer is kept
    // too.
    offered = result.finished && result.exit_code == 0;
  } catch (const std::exception&) {
  }
  answers.emplace(suites, offered);
  return offered;
}

std::string first_offered(std::initializer_list<const char*> suites) {
  for (const char* suite : suites)
    if (openssl_offers(suite)) return suite;
  return "";
}

std::string openssl_lacks(const std::string& suites) {
  return "skipped: the system openssl offers no cipher suite of \"" + suites +
         "\" (`openssl ciphers " + suites + "` finds none; it was left out of this OpenSSL)";
}

}  // namespace qor_test
