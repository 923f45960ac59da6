/*
 * Checks how a processor description is put together from model, clock and architecture, first
 * with fixed models and then against the machine running the test. The architecture stands in only
 * when the model name is empty, and a clock of 0 is left out.
 */
#include "os/cpu_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/system_names.h"
#include "runtime/hardware_threads.h"

namespace {

TEST(CpuDescription, NamesTheModelAndItsClock) {
  const struct {
    const char* name;
    platform::cpu_model model;
    std::string description;
  } cases[] = {
      {"model and clock", {"AMD EPYC", 2596}, "AMD EPYC (2596 MHz)"},
      {"model only", {"ARMv7 Processor rev 4 (v7l)", 0}, "ARMv7 Processor rev 4 (v7l)"},
      {"clock only", {"", 1800}, "aarch64 (1800 MHz)"},
      {"neither", {"", 0}, "aarch64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vopa::cpu_description("aarch64", c.model), c.description) << c.name;
}

TEST(CpuInfo, AppendsOneLikeDescriptionPerProcessor) {
  std::vector<std::string> descriptions = {"kept"};
  vopa::cpu_info(descriptions);
  ASSERT_EQ(descriptions.size(), 1u + static_cast<std::size_t>(vopa::hardware_threads()));
  EXPECT_EQ(descriptions[0], "kept");
  // Without readable figures a default model is used for the expected text.
  const platform::cpu_model model = platform::read_cpuinfo().value_or(platform::cpu_model{});
  EXPECT_EQ(descriptions[1], vopa::cpu_description(vopa::os_arch(), model));
  // Entry 0 was there before the call and entry 1 is the reference, so the comparison starts at 2.
  for (std::size_t i = 2; i < descriptions.size(); ++i) EXPECT_EQ(descriptions[i], descriptions[1]);
}

}  // namespace
