/*
 * Finds out which X extensions a server offers and which version of each it agrees to speak. The
 * query works in two batches, presence first and versions second, and sends a whole batch before
 * it waits for a reply. Presence replies fill in the opcodes and number bases, version replies
 * mark an entry as present, and entries left unmarked are wiped at the end. The handle table, the
 * name table and the set's own array are all indexed by the enum's value, so their orders must
 * stay the same.
 */
#include "connection/extension_set.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include "connection/xcb_xkb.h"
#include <xcb/xtest.h>

#include <cstdlib>

namespace x11 {
namespace {

// xcb's handles of the extensions, in the order of `extension`.
xcb_extension_t* const kIds[extension_count] = {&xcb_shm_id,    &xcb_damage_id, &xcb_randr_id,
                                                &xcb_xfixes_id, &xcb_test_id,   &xcb_xkb_id,
                                                &xcb_screensaver_id};

// Takes a reply and frees it at the end of the scope; null when the request
// failed (its error is dropped with it).
template <class Reply>
struct owned_reply {
  // Starts out null and is assigned afterwards, because the call that returns the reply also needs
  // the address of error, which must exist by then.
  Reply* reply;
  xcb_generic_error_t* error = nullptr;
  // xcb allocates both with malloc, and free ignores null, so this covers success, failure and a
  // broken connection alike.
  ~owned_reply() {
    std::free(reply);
    std::free(error);
  }
  explicit operator bool() const { return reply != nullptr; }
  Reply* operator->() const { return reply; }
};

}  // namespace

// The enum value is used as an index without a check: randr is 2 and gives "RANDR". The strings
// are literals, so the pointer stays valid for the whole run.
const char* extension_name(extension which) {
  // xcb keeps its extension handles opaque, names included.
  static const char* const names[extension_count] = {"MIT-SHM", "DAMAGE",    "RANDR",           "XFIXES",
                                                     "XTEST",   "XKEYBOARD", "MIT-SCREEN-SAVER"};
  return names[static_cast<std::size_t>(which)];
}

extension_set extension_set::query(xcb_connection_t* c) {
  // Prefetching only sends the queries. Without it, each xcb_get_extension_data below would send
  // its own and wait, one round trip per extension.
  for (xcb_extension_t* id : kIds) xcb_prefetch_extension_data(c, id);
  extension_set set;
  for (std::size_t i = 0; i < extension_count; ++i) {
    // This points into xcb's own cache for the connection, so unlike the version replies it must
    // not be freed.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, kIds[i]);
    // A skipped entry keeps major opcode 0, which the test below reads as absent.
    if (!data || !data->present) continue;
    set.m_info[i].major_opcode = data->major_opcode;
    set.m_info[i].first_event = data->first_event;
    set.m_info[i].first_error = data->first_error;
  }
  // Extension opcodes start at 128, so 0 can stand for absent. The present flag cannot serve here,
  // as it is set only once the version reply has come.
  auto known = [&](extension which) { return set.at(which).major_opcode != 0; };

  // All version requests go out before the first reply is awaited.
  xcb_shm_query_version_cookie_t shm{};
  xcb_damage_query_version_cookie_t damage{};
  xcb_randr_query_version_cookie_t randr{};
  xcb_xfixes_query_version_cookie_t xfixes{};
  xcb_test_get_version_cookie_t xtest{};
  xcb_xkb_use_extension_cookie_t xkb{};
  xcb_screensaver_query_version_cookie_t screen_saver{};
  // The test matters: xcb shuts the whole connection down when a request is made for an extension
  // the server lacks.
  if (known(extension::shm)) shm = xcb_shm_query_version(c);
  if (known(extension::damage))
    damage = xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION);
  if (known(extension::randr))
    randr = xcb_randr_query_version(c, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION);
  if (known(extension::xfixes))
    xfixes = xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION);
  if (known(extension::xtest)) xtest = xcb_test_get_version(c, XCB_TEST_MAJOR_VERSION, XCB_TEST_MINOR_VERSION);
  if (known(extension::xkb)) xkb = xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
  if (known(extension::screen_saver))
    screen_saver = xcb_screensaver_query_version(c, XCB_SCREENSAVER_MAJOR_VERSION, XCB_SCREENSAVER_MINOR_VERSION);

  // Stores the version from the reply, which can be lower than the one the request offered.
  auto agreed = [&](extension which, uint32_t major, uint32_t minor) {
    extension_info& info = set.at(which);
    info.present = true;
    info.major_version = major;
    info.minor_version = minor;
  };
  // Each reply is awaited under the same test that guarded its request, so a cookie still zeroed
  // from its declaration is never waited on.
  if (known(extension::shm)) {
    owned_reply<xcb_shm_query_version_reply_t> r{nullptr};
    r.reply = xcb_shm_query_version_reply(c, shm, &r.error);
    if (r) {
      agreed(extension::shm, r->major_version, r->minor_version);
      // Stays false when the version request fails, since only this reply carries the flag.
      set.m_shm_pixmaps = r->shared_pixmaps != 0;
    }
  }
  if (known(extension::damage)) {
    owned_reply<xcb_damage_query_version_reply_t> r{nullptr};
    r.reply = xcb_damage_query_version_reply(c, damage, &r.error);
    if (r) agreed(extension::damage, r->major_version, r->minor_version);
  }
  if (known(extension::randr)) {
    owned_reply<xcb_randr_query_version_reply_t> r{nullptr};
    r.reply = xcb_randr_query_version_reply(c, randr, &r.error);
    if (r) agreed(extension::randr, r->major_version, r->minor_version);
  }
  if (known(extension::xfixes)) {
    owned_reply<xcb_xfixes_query_version_reply_t> r{nullptr};
    r.reply = xcb_xfixes_query_version_reply(c, xfixes, &r.error);
    if (r) agreed(extension::xfixes, r->major_version, r->minor_version);
  }
  if (known(extension::xtest)) {
    owned_reply<xcb_test_get_version_reply_t> r{nullptr};
    r.reply = xcb_test_get_version_reply(c, xtest, &r.error);
    if (r) agreed(extension::xtest, r->major_version, r->minor_version);
  }
  if (known(extension::xkb)) {
    owned_reply<xcb_xkb_use_extension_reply_t> r{nullptr};
    r.reply = xcb_xkb_use_extension_reply(c, xkb, &r.error);
    // The server may decline our version; its requests are refused then.
    if (r && r->supported) agreed(extension::xkb, r->serverMajor, r->serverMinor);
  }
  if (known(extension::screen_saver)) {
    owned_reply<xcb_screensaver_query_version_reply_t> r{nullptr};
    r.reply = xcb_screensaver_query_version_reply(c, screen_saver, &r.error);
    if (r) agreed(extension::screen_saver, r->server_major_version, r->server_minor_version);
  }
  // An extension can be known and still have failed its version request. Its opcode and its event
  // and error bases go back to 0 here, so an absent entry holds no numbers that look usable.
  for (extension_info& info : set.m_info) {
    if (!info.present) info = extension_info{};
  }
  return set;
}

}  // namespace x11
