#pragma once

#include <gtest/gtest.h>

#include "netbuf/netbuf.h"
