/*
 * Walks the linked list from getifaddrs once and sorts its entries by address family into IPv4
 * addresses, Ethernet hardware addresses and loopback names. The values are copied out, so the
 * list can be freed before the result is returned.
 */
#include "platform/interface_addresses.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

std::optional<interface_addresses> read_interface_addresses() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;

  interface_addresses found;
  for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Stands before the null-address check, so a loopback interface without an address is still
    // named. The set absorbs the repeats of an interface that has several entries.
    if ((entry->ifa_flags & IFF_LOOPBACK) && entry->ifa_name)
      found.loopback.insert(entry->ifa_name);
    if (!entry->ifa_addr) continue;

    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
      std::array<unsigned char, 4> bytes;
      std::memcpy(bytes.data(), &address->sin_addr, bytes.size());
      found.ipv4.push_back(bytes);
    } else if (entry->ifa_addr->sa_family == AF_PACKET) {
      // Each link appears once as a packet address carrying its hardware
      // type and address.
      const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
      std::array<unsigned char, 6> bytes;
      // The length check makes sure that the copy below takes exactly the bytes of the reported
      // address.
      if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != bytes.size()) continue;
      std::memcpy(bytes.data(), link->sll_addr, bytes.size());
      found.ethernet.push_back(bytes);
    }
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace platform
