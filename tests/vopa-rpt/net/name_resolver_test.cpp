/*
 * Checks netmt_getaddrinfo and the pair of resolver functions behind it, which set_name_resolver
 * can replace. SetUp puts in a scripted pair that refuses the attempt with AI_ADDRCONFIG, answers
 * the retry without it, and records the flags it saw and the lists it freed; TearDown puts the
 * former pair back. The cases look at the retry, the error text, literal addresses and the log
 * lines. The scripted state is static, so SetUp also resets it.
 */
#include "net/name_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "log/errlog.h"
#include "base/exception.h"

namespace {

// A resolver that refuses while AI_ADDRCONFIG is asked for and otherwise
// answers 127.0.0.1 with the service as port; it counts what it frees.
struct scripted_resolver {
  static inline std::vector<int> flags_seen;
  // Result of calls without AI_ADDRCONFIG: 0 produces an address, another value is returned as it
  // is. SetUp sets it to 0, so a case that wants a failure has to set it itself.
  static inline int error = EAI_NONAME;
  static inline std::atomic<int> freed{0};

  static int resolve(const char*, const char* service, const addrinfo* hints, addrinfo** out) {
    flags_seen.push_back(hints->ai_flags);
    // Tested before error, so a request that carries the flag is refused even when error is 0.
    if (hints->ai_flags & AI_ADDRCONFIG) return EAI_NONAME;
    if (error != 0) return error;
    auto* address = new sockaddr_in{};
    address->sin_family = AF_INET;
    // The service has to be a decimal number, as it is in the cases here; stoi throws on a service
    // name.
    address->sin_port = htons(static_cast<uint16_t>(std::stoi(service)));
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* entry = new addrinfo{};
    entry->ai_family = AF_INET;
    entry->ai_socktype = SOCK_STREAM;
    entry->ai_protocol = IPPROTO_TCP;
    entry->ai_addrlen = sizeof(sockaddr_in);
    entry->ai_addr = reinterpret_cast<sockaddr*>(address);
    *out = entry;
    return 0;
  }
  // Undoes the two allocations of resolve(), which is why such a list must come back here and not
  // go to freeaddrinfo. One entry is enough, as resolve() never links a second.
  static void release(addrinfo* list) {
    delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
    delete list;
    ++freed;
  }
  static inline const vopa::name_resolver fns{&resolve, &release};
};

class NameResolverTest : public testing::Test {
 protected:
  void SetUp() override {
    scripted_resolver::flags_seen.clear();
    scripted_resolver::error = 0;
    scripted_resolver::freed = 0;
    // set_name_resolver returns the pair that was in use; its address is kept so that TearDown can
    // put back the same one.
    m_previous = &vopa::set_name_resolver(scripted_resolver::fns);
  }
  void TearDown() override { vopa::set_name_resolver(*m_previous); }

  static addrinfo stream_hints() {
    addrinfo hints{};
    // Makes the scripted resolver refuse the first attempt, so the cases using these hints go
    // through the retry.
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return hints;
  }

  const vopa::name_resolver* m_previous = nullptr;
};

TEST_F(NameResolverTest, RetriesWithoutAddrconfigAndFreesWithItsResolver) {
  {
    vopa::addrinfo_list list = vopa::netmt_getaddrinfo("relay.test", "8443", stream_hints(), false);
    ASSERT_NE(list.head(), nullptr);
    const auto* address = reinterpret_cast<const sockaddr_in*>(list.head()->ai_addr);
    EXPECT_EQ(ntohs(address->sin_port), 8443);
    EXPECT_EQ(scripted_resolver::flags_seen, (std::vector<int>{AI_ADDRCONFIG, 0}));
    EXPECT_EQ(scripted_resolver::freed, 0);
  }
  // The list went out of scope with the block and was freed once, through the release function of
  // the resolver that made it.
  EXPECT_EQ(scripted_resolver::freed, 1);
}

TEST_F(NameResolverTest, FailureCarriesNumberAndText) {
  scripted_resolver::error = EAI_NONAME;
  try {
    vopa::netmt_getaddrinfo("nowhere.test", "80", stream_hints(), false);
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    const std::string expected =
        "getaddrinfo error: " + std::to_string(EAI_NONAME) + " '" + gai_strerror(EAI_NONAME) + "'";
    EXPECT_EQ(e.description(), expected);
  }
  // One call with the flag and one without: the second failure is final.
  EXPECT_EQ(scripted_resolver::flags_seen.size(), 2u);
}

TEST_F(NameResolverTest, LiteralsBypassTheReplacedResolver) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  // The scripted resolver answers only with AF_INET, so an AF_INET6 result already shows that
  // another resolver was used.
  hints.ai_family = AF_INET6;
  vopa::addrinfo_list list = vopa::netmt_getaddrinfo("::1", nullptr, hints, false);
  ASSERT_NE(list.head(), nullptr);
  EXPECT_EQ(list.head()->ai_family, AF_INET6);
  EXPECT_TRUE(scripted_resolver::flags_seen.empty());
}

// The callback is a plain function without a context argument, so its lines go into globals; the
// lock covers a log that calls it from another thread.
std::mutex log_lock;
std::vector<std::string> log_lines;
void capture_line(const char* line, unsigned long length) {
  std::lock_guard<std::mutex> hold(log_lock);
  log_lines.emplace_back(line, length);
}

TEST_F(NameResolverTest, LogShowsRequestRetryAndResults) {
  vopa::errlog::set_logline_callback_all(&capture_line);
  vopa::netmt_getaddrinfo(nullptr, "80", stream_hints(), true);
  // Lines are compared only after the flush, as some might otherwise still be on their way.
  vopa::errlog::wait_for_flush();

  std::lock_guard<std::mutex> hold(log_lock);
  // The request, the error that leads to the retry, the request without the flag, and the result
  // make four lines.
  ASSERT_EQ(log_lines.size(), 4u);
  const std::string first =
      "NetMT UNIX: getaddrinfo node=[(null)] service=80 hints={ai_flags=AI_ADDRCONFIG,"
      "ai_family=AF_UNSPEC,ai_socktype=SOCK_STREAM,ai_protocol=IPPROTO_TCP,ai_addr={},"
      "ai_canonname=[]}";
  EXPECT_EQ(log_lines[0], first);
  EXPECT_EQ(log_lines[1],
            first + " error " + std::to_string(EAI_NONAME) + ", retrying without AI_ADDRCONFIG");
  EXPECT_NE(log_lines[2].find("hints={ai_flags=0x0,"), std::string::npos) << log_lines[2];
  EXPECT_NE(log_lines[3].find(" {ai_flags=0x0,ai_family=AF_INET,ai_socktype=SOCK_STREAM,"
                              "ai_protocol=IPPROTO_TCP,ai_addr={ss_family=AF_INET,"
                              "sin_addr=127.0.0.1,sin_port=80},ai_canonname=[]}"),
            std::string::npos)
      << log_lines[3];
}

}  // namespace
