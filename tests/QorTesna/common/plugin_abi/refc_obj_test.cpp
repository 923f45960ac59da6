/*
 * Pins down the ownership rules of refc_obj with an object that only counts: a holder adds one
 * reference when it takes a pointer and gives one back when it lets go. Copies, moves and
 * assignments are checked by the count after each step.
 */
#include "plugin_abi/refc_obj.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "plugin_abi/refc_obj_class.h"

namespace {

// Counts the calls made through the interface; never deleted by them.
class counted final : public vopa_abi::refc_obj_class {
 public:
  std::int32_t add_ref() override {
    ++references;
    return 0;
  }
  std::int32_t release() override {
    --references;
    return 0;
  }
  int references = 0;
};

using holder = vopa_abi::refc_obj<counted>;

TEST(AbiRefcObj, EachHolderOfAPointerOwnsOneReference) {
  counted object;
  {
    holder first(&object);
    EXPECT_EQ(object.references, 1);
    holder copy(first);
    EXPECT_EQ(object.references, 2);
    holder moved(std::move(copy));
    EXPECT_EQ(object.references, 2);
    EXPECT_FALSE(copy);
    moved = first;
    EXPECT_EQ(object.references, 2);
    // Self-assignment must leave the count at 2, for first and moved.
    moved = moved;
    EXPECT_EQ(object.references, 2);
    moved.reset();
    EXPECT_EQ(object.references, 1);
    EXPECT_EQ(first.get(), &object);
  }
  EXPECT_EQ(object.references, 0);
}

TEST(AbiRefcObj, AssigningReleasesTheOldObject) {
  counted a;
  counted b;
  holder h(&a);
  // The temporary's reference to b ends up in h alone, so b counts 1 once the statement is over.
  h = holder(&b);
  EXPECT_EQ(a.references, 0);
  EXPECT_EQ(b.references, 1);
}

TEST(AbiRefcObj, GetOnAnEmptyHolderThrowsTheIntegerOne) {
  holder empty;
  holder from_null(nullptr);
  for (const holder* h : {&empty, &from_null}) {
    EXPECT_EQ(h->get_or_null(), nullptr);
    try {
      h->get();
      ADD_FAILURE() << "no exception";
    } catch (int code) {
      // The thrown value is a plain int, so a handler for std::exception would not catch it.
      EXPECT_EQ(code, 1);
    }
  }
}

}  // namespace
