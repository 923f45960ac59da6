// Special key sequences (sent after every held key is released), the clear
// code and key recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_log_lines.h"
#include "decoder/input_fake_target.h"
#include "decoder/key_recording.h"
#include "decoder/qt_keys.h"

namespace {

using jorm_test::proxy_under_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace qt = jorm::qt;

// sent leaves out the release of Shift_L, which the test puts in front of each list itself, so an
// empty list still expects that one release.
struct sequence_case {
  const char* name;
  std::int32_t code;
  std::vector<std::string> sent;  // after Shift_L is released
};

class Sequences : public ::testing::TestWithParam<sequence_case> {};

TEST_P(Sequences, ReleaseTheHeldShiftFirst) {
  const sequence_case& c = GetParam();
  // Key events carry the three sequences too, not the other codes.
  const bool key_event_carries = c.code != vopa_abi::IoctlKeySeqClear;
  // The first pass calls key_sequence directly and the second sends the same code through
  // key_event, which must give the same keys. For IoctlKeySeqClear both values are false, so both
  // passes use key_sequence.
  for (bool through_key_event : {false, key_event_carries}) {
    proxy_under_test t;
    t.press(qt::Key_Shift, qt::ShiftModifier);
    // Drops the Shift press, so that the comparison below starts with what the sequence itself
    // caused.
    t.target->take();
    if (through_key_event) {
      t.proxy->key_event(c.code, 0, 0, "");
    } else {
      t.proxy->key_sequence(c.code);
    }
    std::vector<std::string> expected{"sym-ffe1"};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_THAT(t.target->take(), ElementsAreArray(expected)) << through_key_event;
    // Shift is no longer held: its release sends nothing more.
    t.release(qt::Key_Shift, 0);
    EXPECT_THAT(t.target->take(), IsEmpty());
  }
}

// The values are X11 keysyms in hex: ffe3 Control_L, ffe9 Alt_L, ffff Delete, ffeb Super_L, 6c and
// 72 the letters l and r. Keys go up in the reverse order of going down, so the modifiers are
// still held when the last key is released.
const sequence_case sequence_cases[] = {
    {"ctrl_alt_del", vopa_abi::IoctlKeySeqCAD,
     {"sym+ffe3", "sym+ffe9", "sym+ffff", "sym-ffff", "sym-ffe9", "sym-ffe3"}},
    {"win_lock", vopa_abi::IoctlKeySeqWinLock, {"sym+ffeb", "sym+6c", "sym-6c", "sym-ffeb"}},
    {"win_r", vopa_abi::IoctlKeySeqWinR, {"sym+ffeb", "sym+72", "sym-72", "sym-ffeb"}},
    {"clear", vopa_abi::IoctlKeySeqClear, {}},
};

INSTANTIATE_TEST_SUITE_P(Codes, Sequences, ::testing::ValuesIn(sequence_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown code must be turned down before the release step: Shift is held here and has to stay
// held.
TEST(SequenceCodes, UnknownCodesReleaseNothing) {
  jorm_test::log_lines log;
  proxy_under_test t;
  t.press(qt::Key_Shift, qt::ShiftModifier);
  t.target->take();
  for (std::int32_t code : {1303, 1304, 1308, 0}) t.proxy->key_sequence(code);
  EXPECT_THAT(t.target->take(), IsEmpty());
  EXPECT_THAT(log.written(), Contains("input_proxy_impl: unknown combo"));
  // The host's other key types through key_event are not sequences.
  t.proxy->key_event(1305, 0, 0, "");
  EXPECT_THAT(log.written(), Contains("input_proxy_qt: unknown type 1305"));
}

// Start releases held keys before recording begins, and Stop releases them before recording ends.
// That is why the release of Shift is sent but not listed, while the release of Control closes the
// list.
TEST(Recording, LogsTheKeysSentUntilStopIncludingItsReleases) {
  jorm_test::log_lines log;
  proxy_under_test t(jorm::linux_keyboard(), false);
  t.press(qt::Key_Shift, qt::ShiftModifier);
  t.proxy->key_sequence(vopa_abi::IoctlKeySeqRecordStart);  // releases Shift, unrecorded
  t.press(qt::Key_A, 0, "a");
  t.release(qt::Key_A, 0, "a");
  t.press(qt::Key_Control, qt::ControlModifier);
  // Sent as uni+62 between the two Control events, yet absent from the recorded list.
  t.proxy->key(0x62, 3);  // the host's own calls are not recorded
  t.proxy->key_sequence(vopa_abi::IoctlKeySeqRecordStop);  // releases Control, recorded
  EXPECT_THAT(t.target->take(), ElementsAre("sym+ffe1", "sym-ffe1", "sym+61", "sym-61",
                                            "sym+ffe3", "uni+62", "sym-ffe3"));
  const std::vector<std::string> lines = log.written();
  // Each recorded key is also logged on its own line, in hex; the list has the same keys in
  // decimal, so 0x61 is 97 and 0xffe3 is 65507.
  EXPECT_THAT(lines, Contains("input_proxy_impl: method:0 down:1 key:0x61"));
  EXPECT_THAT(lines, Contains("input_proxy_impl: recorded: "
                              "[{\"method\":0,\"down\":1,\"key\":97},"
                              "{\"method\":0,\"down\":0,\"key\":97},"
                              "{\"method\":0,\"down\":1,\"key\":65507},"
                              "{\"method\":0,\"down\":0,\"key\":65507}]"));
}

TEST(Recording, NothingRecordedLogsNoList) {
  jorm_test::log_lines log;
  proxy_under_test t;
  t.proxy->key_sequence(vopa_abi::IoctlKeySeqRecordStop);  // never started
  t.proxy->key_sequence(vopa_abi::IoctlKeySeqRecordStart);
  t.proxy->key_sequence(vopa_abi::IoctlKeySeqRecordStop);
  for (const std::string& line : log.written()) {
    EXPECT_EQ(line.find("recorded:"), std::string::npos) << line;
  }
}

// The first number is the start time, and after it come triples of method, down and key. From
// {12345, 1, 1, 0x41, 0, 0} the triple 1, 1, 0x41 gives key 65, and the last two numbers are
// dropped because they do not fill a triple. The result has no square brackets, unlike the list in
// the log line.
TEST(RecordingJson, LeavesOutTheStartTimeAndAPartialTriple) {
  EXPECT_EQ(jorm::recording_json({}), "");
  EXPECT_EQ(jorm::recording_json({12345}), "");
  EXPECT_EQ(jorm::recording_json({12345, 1, 1, 0x41, 0, 0}),
            "{\"method\":1,\"down\":1,\"key\":65}");
}

}  // namespace
