#include "os/default_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/exception.h"
#include "support/test_files.h"

namespace {

// A stand-in xdg-open, found first on PATH. It waits until the test lets it
// go (so a caller that waited for it would never return), then appends to
// the record its arguments one per line, "session=same" when it runs in the
// test's session (else "session=other"), "fd=open" or "fd=closed" for the
// descriptor the test left open without close-on-exec, and "end".
const char fake_xdg_open[] = R"sh(#!/bin/sh
record="$QOR_OPEN_RECORD"
i=0
while [ ! -e "$record.go" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done
{
  printf '%s\n' "$@"
  set -- $(cat /proc/$$/stat)
  if [ "$6" = "$QOR_TEST_SESSION" ]; then echo session=same; else echo session=other; fi
  if [ -e "/proc/$$/fd/$QOR_OPEN_FD" ]; then echo fd=open; else echo fd=closed; fi
  echo end
} > "$record.$$"
cat "$record.$$" >> "$record"
rm -f "$record.$$"
)sh";

// Puts the stand-in on PATH for the case and takes it away again.
class DefaultHandler : public testing::Test {
 protected:
  void SetUp() override {
    const std::string program = m_folder.file("xdg-open");
    qor_test::write_file(program, fake_xdg_open);
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);

    // A descriptor the opened program must not see.
    m_inherited = ::fcntl(STDERR_FILENO, F_DUPFD, 100);
    ASSERT_GE(m_inherited, 100);

    const char* path = ::getenv("PATH");
    m_old_path = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (m_folder.path() + ":" + m_old_path).c_str(), 1);
    ::setenv("QOR_OPEN_RECORD", record().c_str(), 1);
    ::setenv("QOR_OPEN_FD", std::to_string(m_inherited).c_str(), 1);
    ::setenv("QOR_TEST_SESSION", std::to_string(::getsid(0)).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", m_old_path.c_str(), 1);
    ::unsetenv("QOR_OPEN_RECORD");
    ::unsetenv("QOR_OPEN_FD");
    ::unsetenv("QOR_TEST_SESSION");
    if (m_inherited >= 0) ::close(m_inherited);
  }

  std::string record() const { return m_folder.file("record"); }

  // Lets the stand-in go and returns the record once it holds `runs` runs.
  std::string record_of_runs(int runs) {
    qor_test::write_file(record() + ".go", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = qor_test::read_file(record());
      int ends = 0;
      for (std::size_t at = text.find("end\n"); at != std::string::npos;
           at = text.find("end\n", at + 1))
        ++ends;
      if (ends >= runs) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the opener did not run; record: " << text;
    return text;
  }

  qor_test::temp_folder m_folder;
  int m_inherited = -1;
  std::string m_old_path;
};

TEST_F(DefaultHandler, OpensTheTargetAsTheOnlyArgumentWithoutWaiting) {
  // Returns while the stand-in still waits for the go-ahead.
  vopa::generic_open("/tmp/some folder/a file.txt");
  EXPECT_EQ(record_of_runs(1), "/tmp/some folder/a file.txt\nsession=other\nfd=closed\nend\n");
}

TEST_F(DefaultHandler, RefusesTargetsTheOpenerWouldTakeForOptions) {
  for (const char* target : {"-", "--help", "-h", "--", ""}) {
    try {
      vopa::generic_open(target);
      ADD_FAILURE() << "opened '" << target << "'";
    } catch (const vopa::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(":Error in 'generic_open'", 0), 0u) << e.what();
    }
  }
  // Only the one good target reaches the opener.
  vopa::generic_open("https://example.com/-x");
  EXPECT_EQ(record_of_runs(1), "https://example.com/-x\nsession=other\nfd=closed\nend\n");
}

TEST_F(DefaultHandler, SendEmailOpensAMailtoLink) {
  vopa::send_email("help@example.com", "Hi there", "a&b", "unused");
  EXPECT_EQ(record_of_runs(1),
            "mailto:help@example.com?subject=Hi%20there&body=a%26b\nsession=other\nfd=closed\nend\n");
}

}  // namespace
