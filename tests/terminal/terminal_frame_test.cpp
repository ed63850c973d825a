#include <gtest/gtest.h>

#include "screen/terminal.h"

namespace {}
