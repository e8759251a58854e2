#include <gtest/gtest.h>
#include "table/slot_list.h"
#include "table/engine.h"
TEST(Smoke, Builds) { SUCCEED(); }
