#pragma once

#include <netdb.h>

#include <utility>

#include "base/exception.h"
#include "base/ip_address.h"  // getaddrinfo_error

// Name resolution for the socket layer: getaddrinfo with a retry without
// AI_ADDRCONFIG and the resolver log lines. The resolver itself is a seam:
// tests put in one that answers from a table, so no test asks a name server.
namespace vopa {

// A resolver: getaddrinfo's contract, and the function that frees what it
// returned.
struct name_resolver {
  int (*resolve)(const char* node, const char* service, const addrinfo* hints, addrinfo** out);
  void (*release)(addrinfo* list);
};

// The system's getaddrinfo and freeaddrinfo.
const name_resolver& system_name_resolver();

// Makes every later name resolution use resolver, which must live until it
// is replaced; returns the one used before. Meant for tests. Requests for
// literals only (AI_NUMERICHOST) never leave the process and always go to
// the system's resolver.
const name_resolver& set_name_resolver(const name_resolver& resolver);

// An owned result list, freed by the resolver that made it.
class addrinfo_list {
 public:
  addrinfo_list() = default;
  addrinfo_list(addrinfo* head, void (*release)(addrinfo*)) : m_head(head), m_release(release) {}
  addrinfo_list(addrinfo_list&& other) noexcept
      : m_head(std::exchange(other.m_head, nullptr)), m_release(other.m_release) {}
  addrinfo_list& operator=(addrinfo_list&& other) noexcept {
    addrinfo_list taken(std::move(other));
    std::swap(m_head, taken.m_head);
    std::swap(m_release, taken.m_release);
    return *this;
  }
  ~addrinfo_list() {
    if (m_head) m_release(m_head);
  }

  const addrinfo* head() const { return m_head; }

 private:
  addrinfo* m_head = nullptr;
  void (*m_release)(addrinfo*) = nullptr;
};

// Resolves node (null: the local host) and service with hints. A failure
// with AI_ADDRCONFIG in the hints is retried once without it; a failure
// without throws vopa::exception "getaddrinfo error: <number>" followed by
// " '<gai_strerror text>'". With log (and g_netmt_tcpip_resolver_log) the
// request, the retry and every result are logged under "NetMT UNIX".
addrinfo_list netmt_getaddrinfo(const char* node, const char* service, const addrinfo& hints,
                                bool log);

// Switches the socket layer's resolver and connect log lines on; true from
// start and never changed.
extern bool g_netmt_tcpip_resolver_log;

}  // namespace vopa
