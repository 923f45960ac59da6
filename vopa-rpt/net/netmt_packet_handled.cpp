/*
 * Couples a counted object to a type-erased token through two callbacks.
 */
#include "net/netmt_packet_handled.h"

namespace vopa {
namespace {

void add_reference(void* object) { static_cast<refc_obj_class*>(object)->refc_add(); }

void release_reference(void* object) {
  refc_obj_class* counted = static_cast<refc_obj_class*>(object);
  if (counted->refc_sub() == 0) refc_obj_default_destroy::destroy(counted);
}

}  // namespace

netmt_packet_handled make_packet_handled(refc_obj_class* object) {
  if (!object) return netmt_packet_handled();
  // Takes the reference that release_reference later gives back; the callbacks cast from void* to
  // exactly this pointer type.
  object->refc_add();
  return netmt_packet_handled(object, &add_reference, &release_reference);
}

}  // namespace vopa
