/*
 * Fixes the binary layout of the plug-in interfaces, since a module built separately calls an
 * operation by its position in the vtable and not by its name. The static_asserts check at compile
 * time that an interface is a bare vtable pointer. The tests then list the operations with their
 * slots through SLOT, slot_of reads the real slot from the member pointer, and expect_slots
 * compares the two. Reordering or inserting an operation in a header makes the matching table
 * fail.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/image_frame_presented.h"
#include "plugin_abi/init_ifc.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/session_plugin_ifc.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/socket_sink.h"
#include "plugin_abi/socket_trans.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_abi/state_ifc.h"
#include "plugin_abi/state_notify_ifc.h"

namespace {

// An interface is only virtual operations: no data, no virtual destructor
// (that would add two slots and shift every operation after it).
template <class T>
constexpr bool pure_interface =
    std::is_polymorphic_v<T> && !std::has_virtual_destructor_v<T> && sizeof(T) == sizeof(void*) &&
    !std::is_destructible_v<T>;

// A failure here stops the build. The size test catches an added data member or a second
// polymorphic base, and the last condition rejects an interface that outside code could destroy
// directly instead of through release.
static_assert(pure_interface<plugin_abi::init_ifc>);
static_assert(pure_interface<plugin_abi::callback_ifc>);
static_assert(pure_interface<plugin_abi::state_callback_ifc>);
static_assert(pure_interface<plugin_abi::state_notify_ifc>);
static_assert(pure_interface<plugin_abi::state_ifc>);
static_assert(pure_interface<plugin_abi::session_program_ifc>);
static_assert(pure_interface<plugin_abi::session_plugin_ifc>);
static_assert(pure_interface<plugin_abi::socket_trans>);
static_assert(pure_interface<plugin_abi::socket_sink>);
static_assert(pure_interface<vopa_abi::image_frame_ifc>);
static_assert(pure_interface<vopa_abi::image_frame_presented>);
static_assert(pure_interface<vopa_abi::input_event_ifc>);

// The vtable slot an Itanium pointer to a virtual member names: its first
// word is 1 plus the slot's byte offset in the vtable, its second the this
// adjustment (0 for a single base).
template <class M>
int slot_of(M member) {
  // A pointer to a member function takes two words in this ABI. A pointer to a data member takes
  // one and is turned away here, before the copy below could read past it.
  static_assert(sizeof(M) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2];
  // Copying the bytes is the defined way to look inside a member pointer, as no cast to an integer
  // exists for it.
  std::memcpy(words, &member, sizeof words);
  // An even first word is the address of a non-virtual function. The result -1 matches no row,
  // because expected slots start at 0, so such an operation shows up as an ordinary mismatch under
  // its name.
  if (words[1] != 0 || (words[0] & 1) == 0) return -1;  // not a virtual slot of the first base
  // With 8-byte pointers the operation in slot 3 has the first word 1 + 3 * 8 = 25, and (25 - 1) /
  // 8 gives 3 again.
  return static_cast<int>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// One row of a table: the slot written down by hand beside the one read from the compiled
// interface, with the name used in failure messages.
struct slot_case {
  const char* name;
  int expected;
  int actual;
};

// Uses EXPECT rather than ASSERT, so one run lists every operation that moved; an insertion in the
// middle shifts all those after it.
void expect_slots(const std::vector<slot_case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // Checks the table itself: row i must expect slot i, so a slot can be neither skipped nor listed
  // twice. Only listed operations are compared, so one added to an interface needs its own row.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].expected, static_cast<int>(i)) << "table out of order at " << cases[i].name;
}

// Turns SLOT(T, translate, 3) into {"translate", 3, slot_of(&T::translate)}. Removing or renaming
// an operation therefore breaks the build, not just the test.
#define SLOT(T, op, n) slot_case{#op, n, slot_of(&T::op)}

TEST(SlotOrder, InitInterface) {
  using T = plugin_abi::init_ifc;
  // This interface starts with version in slot 0. It has no add_ref or release, unlike the others
  // here, where those two take slots 0 and 1.
  expect_slots({SLOT(T, version, 0), SLOT(T, get_api, 1), SLOT(T, reserved_2, 2),
                SLOT(T, translate, 3), SLOT(T, reserved_4, 4), SLOT(T, get_state, 5),
                SLOT(T, reserved_6, 6), SLOT(T, translate_args, 7), SLOT(T, register_plugin, 8),
                SLOT(T, callback_manage, 9), SLOT(T, callback_invoke, 10),
                SLOT(T, register_counter, 11)});
}

TEST(SlotOrder, SmallCallbackInterfaces) {
  using C = plugin_abi::callback_ifc;
  using S = plugin_abi::state_callback_ifc;
  using N = plugin_abi::state_notify_ifc;
  using P = vopa_abi::image_frame_presented;
  // Each of these has a single operation of its own, which lands in slot 2 after the two for
  // reference counting.
  expect_slots({SLOT(C, add_ref, 0), SLOT(C, release, 1), SLOT(C, callback, 2)});
  expect_slots({SLOT(S, add_ref, 0), SLOT(S, release, 1), SLOT(S, state_callback, 2)});
  expect_slots({SLOT(N, add_ref, 0), SLOT(N, release, 1), SLOT(N, notify, 2)});
  expect_slots({SLOT(P, add_ref, 0), SLOT(P, release, 1), SLOT(P, presented, 2)});
}

TEST(SlotOrder, StateInterface) {
  using T = plugin_abi::state_ifc;
  // The older callback pair in slots 10 and 11 keeps its place beside the later forms in 12 and
  // 19, so callers of either reach the right operation.
  expect_slots({SLOT(T, add_ref, 0), SLOT(T, release, 1), SLOT(T, version, 2),
                SLOT(T, get_state_ifc, 3), SLOT(T, clone, 4), SLOT(T, state_set, 5),
                SLOT(T, state_get, 6), SLOT(T, state_get_size, 7), SLOT(T, state_del, 8),
                SLOT(T, state_notify_manage, 9), SLOT(T, state_callback_manage_v1, 10),
                SLOT(T, state_callback_invoke_v1, 11), SLOT(T, state_callback_manage, 12),
                SLOT(T, state_settings_init, 13), SLOT(T, state_settings_get_str, 14),
                SLOT(T, state_settings_set_str, 15), SLOT(T, state_settings_get, 16),
                SLOT(T, state_settings_set, 17), SLOT(T, state_settings_erase, 18),
                SLOT(T, state_callback_invoke, 19)});
}

TEST(SlotOrder, SessionProgramInterface) {
  using T = plugin_abi::session_program_ifc;
  // The reserved operations fill slots 7 and 10; dropping one would move every later operation
  // down by one.
  expect_slots({SLOT(T, add_ref, 0), SLOT(T, release, 1), SLOT(T, version, 2),
                SLOT(T, get_state, 3), SLOT(T, callback_manage, 4), SLOT(T, callback_invoke, 5),
                SLOT(T, connect_socket, 6), SLOT(T, reserved_7, 7), SLOT(T, is_client, 8),
                SLOT(T, is_desk, 9), SLOT(T, reserved_10, 10), SLOT(T, send_session_data, 11),
                SLOT(T, frame_alloc, 12), SLOT(T, file_select, 13), SLOT(T, chat_line, 14),
                SLOT(T, set_activity, 15), SLOT(T, get_instance_path, 16),
                SLOT(T, connect_file_save, 17), SLOT(T, connect_file_clear, 18),
                SLOT(T, socket_enable, 19)});
}

TEST(SlotOrder, SessionPluginAndSockets) {
  using P = plugin_abi::session_plugin_ifc;
  using S = plugin_abi::socket_sink;
  using T = plugin_abi::socket_trans;
  expect_slots({SLOT(P, add_ref, 0), SLOT(P, release, 1), SLOT(P, version, 2),
                SLOT(P, shutdown, 3), SLOT(P, init, 4), SLOT(P, set_remote_version, 5),
                SLOT(P, create_socket, 6), SLOT(P, start, 7)});
  expect_slots({SLOT(S, add_ref, 0), SLOT(S, release, 1), SLOT(S, version, 2), SLOT(S, closed, 3),
                SLOT(S, connected, 4), SLOT(S, reserved_5, 5), SLOT(S, received, 6),
                SLOT(S, command, 7)});
  expect_slots({SLOT(T, add_ref, 0), SLOT(T, release, 1), SLOT(T, version, 2), SLOT(T, send, 3),
                SLOT(T, unsent_bytes, 4)});
}

TEST(SlotOrder, FrameAndInputInterfaces) {
  using F = vopa_abi::image_frame_ifc;
  using I = vopa_abi::input_event_ifc;
  // present_simple in slot 8 and present in slot 13 are separate operations, so each needs its own
  // row.
  expect_slots({SLOT(F, add_ref, 0), SLOT(F, release, 1), SLOT(F, version, 2), SLOT(F, close, 3),
                SLOT(F, fill_rect, 4), SLOT(F, put_pixels, 5), SLOT(F, copy_rect, 6),
                SLOT(F, copy_frame, 7), SLOT(F, present_simple, 8), SLOT(F, get_buffer, 9),
                SLOT(F, read_pixels, 10), SLOT(F, set_display_flag, 11), SLOT(F, set_cursor, 12),
                SLOT(F, present, 13)});
  expect_slots({SLOT(I, add_ref, 0), SLOT(I, release, 1), SLOT(I, level, 2), SLOT(I, pointer, 3),
                SLOT(I, key, 4), SLOT(I, viewer_op_5, 5), SLOT(I, viewer_op_6, 6),
                SLOT(I, viewer_op_7, 7), SLOT(I, key_event, 8), SLOT(I, pointer_ext, 9),
                SLOT(I, key_sequence, 10), SLOT(I, viewer_op_11, 11), SLOT(I, key_event_ext, 12),
                SLOT(I, viewer_op_13, 13)});
}

}  // namespace
