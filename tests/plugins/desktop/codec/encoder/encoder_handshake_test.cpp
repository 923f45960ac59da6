#include <gtest/gtest.h>

#include "encoder/encoder.h"
#include "fakes/encoder_transport.h"
#include "fakes/recording_whiteboard.h"

namespace {

TEST(encoder_handshake, placeholder) {
  vopa::refc_obj<jorm_test::encoder_transport> t(new jorm_test::encoder_transport);
  EXPECT_EQ(t->closes(), 0);
}

}  // namespace
