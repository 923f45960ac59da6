/*
 * Checks that pcatch turns either outcome of a future into a successful result: alternative 1
 * holds the value, alternative 2 the exception. One case uses an immediate executor, the other a
 * hand-driven one, which separates the source's failure from its delivery.
 */
#include "runtime/pcatch.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "manual_executor.h"

namespace {

TEST(Pcatch, CarriesTheValueOrTheExceptionWithoutFailing) {
  const vopa::executor now = vopa::executor::immediate();

  vopa::fut<std::string> ok;
  ok.set("fine");
  auto caught = vopa::pcatch(now, ok).get();
  ASSERT_EQ(caught.which(), 1);
  EXPECT_EQ(caught.get1(), "fine");

  vopa::fut<std::string> bad;
  bad.set_exception(vopa::exception::function("connect"));
  caught = vopa::pcatch(now, bad).get();
  ASSERT_EQ(caught.which(), 2);
  EXPECT_STREQ(caught.get2().what(), ":Error in 'connect'");
  // Reading the alternative that is not held throws, so which() has to be checked first.
  EXPECT_THROW(caught.get1(), vopa::exception);
}

TEST(Pcatch, ResolvesOnItsExecutorOnceTheSourceFails) {
  vopa_test::manual_executor later;
  vopa::fut<int> source;
  auto caught = vopa::pcatch<int>(later, source);
  source.set_exception(vopa::exception("late"));
  EXPECT_THROW(caught.get(), vopa::exception) << "not before its executor ran it";
  later.execute_tasks();
  const auto outcome = caught.get();
  ASSERT_EQ(outcome.which(), 2);
  EXPECT_STREQ(outcome.get2().what(), "late");
}

}  // namespace
