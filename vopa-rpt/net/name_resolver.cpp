/*
 * Resolves names through a replaceable resolver kept in an atomic pointer, with optional logging.
 * netmt_getaddrinfo picks the resolver, asks it at most twice, and returns a list that carries
 * that resolver's own release function, so the list is freed correctly even after the resolver has
 * been replaced.
 */
#include "net/name_resolver.h"

#include <atomic>
#include <string>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "net/address_text.h"

namespace vopa {

bool g_netmt_tcpip_resolver_log = true;

namespace {

const name_resolver system_resolver{&::getaddrinfo, &::freeaddrinfo};
std::atomic<const name_resolver*> current_resolver{&system_resolver};

}  // namespace

const name_resolver& system_name_resolver() { return system_resolver; }

const name_resolver& set_name_resolver(const name_resolver& resolver) {
  return *current_resolver.exchange(&resolver);
}

addrinfo_list netmt_getaddrinfo(const char* node, const char* service, const addrinfo& hints,
                                bool log) {
  // Chosen once per call, so the retry asks the same resolver even if another thread replaces it
  // in between.
  const name_resolver& resolver =
      (hints.ai_flags & AI_NUMERICHOST) ? system_resolver : *current_resolver.load();
  const bool logging = log && g_netmt_tcpip_resolver_log;
  // hints is const, so the retry clears its flag in this copy.
  addrinfo asked = hints;
  for (;;) {
    const std::string request =
        format("getaddrinfo node=[%1%] service=%2% hints=%3%", node ? node : "(null)",
               service ? service : "(null)", addrinfo_text(&asked));
    if (logging) errlog("NetMT UNIX").log(0, request);

    addrinfo* head = nullptr;
    const int error = resolver.resolve(node, service, &asked, &head);
    if (error == 0) {
      addrinfo_list list(head, resolver.release);
      if (logging) {
        for (const addrinfo* entry = list.head(); entry; entry = entry->ai_next)
          errlog("NetMT UNIX").log(0, request + " " + addrinfo_text(entry));
      }
      return list;
    }
    // Whatever the error number, the first failure with this flag leads to a retry. The flag is
    // then cleared, so a second failure reaches the throw and the loop ends.
    if (asked.ai_flags & AI_ADDRCONFIG) {
      if (logging)
        errlog("NetMT UNIX")
            .log(0, format("%1% error %2%, retrying without AI_ADDRCONFIG", request, error));
      asked.ai_flags &= ~AI_ADDRCONFIG;
      continue;
    }
    throw getaddrinfo_error(error);
  }
}

}  // namespace vopa
