#include "platform/cpuinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::parse_cpuinfo;

// The first two blocks of /proc/cpuinfo of an x86 machine (flags cut short).
const char x86[] = R"(processor	: 0
vendor_id	: AuthenticAMD
cpu family	: 26
model		: 2
model name	: AMD EPYC
stepping	: 1
cpu MHz		: 2596.122
cache size	: 1024 KB
flags		: fpu de pse tsc msr pae mce cx8 apic sep
bogomips	: 5192.24

processor	: 1
vendor_id	: AuthenticAMD
model name	: AMD EPYC
cpu MHz		: 1400.000
)";

// An arm64 machine: neither a model name nor a clock.
const char arm64[] = R"(processor	: 0
BogoMIPS	: 50.00
Features	: fp asimd evtstrm aes pmull sha1 sha2 crc32 cpuid
CPU implementer	: 0x41
CPU architecture: 8
CPU variant	: 0x3
CPU part	: 0xd0c
CPU revision	: 1
)";

// A 32-bit Raspberry Pi: a model name, but no clock.
const char armv7[] = R"(processor	: 0
model name	: ARMv7 Processor rev 4 (v7l)
BogoMIPS	: 38.40
Hardware	: BCM2835
)";

TEST(ParseCpuinfo, ReadsTheFirstProcessorsModelAndClock) {
  const struct {
    const char* name;
    std::string text;
    std::string model;
    unsigned long mhz;
  } cases[] = {
      {"x86", x86, "AMD EPYC", 2596},
      {"arm64", arm64, "", 0},
      {"armv7", armv7, "ARMv7 Processor rev 4 (v7l)", 0},
      {"whole MHz", "cpu MHz : 3000\n", "", 3000},
      {"clock not a number", "cpu MHz : fast\n", "", 0},
      {"clock with junk after the point", "cpu MHz : 12.5x\n", "", 0},
      {"empty", "", "", 0},
  };
  for (const auto& c : cases) {
    const platform::cpu_model model = parse_cpuinfo(c.text);
    EXPECT_EQ(model.name, c.model) << c.name;
    EXPECT_EQ(model.mhz, c.mhz) << c.name;
  }
}

TEST(ReadCpuinfo, ThisMachineHasOne) { EXPECT_TRUE(platform::read_cpuinfo()); }

}  // namespace
