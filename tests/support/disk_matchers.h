// A matcher for disk service results that names them: a failure reads "path not found (3)".
#pragma once

#include <gmock/gmock.h>

#include "platform/dos/disk.h"

namespace testing_support {

MATCHER_P(DiskIs, expected, pc::DiskResultName(expected)) {
  *result_listener << pc::DiskResultName(arg);
  return arg == expected;
}

}  // namespace testing_support
