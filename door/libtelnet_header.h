// libtelnet's header, which uses size_t without including its definition.
#pragma once

// clang-format off
#include <cstddef>
#include <libtelnet.h>
// clang-format on
