// The environment every test program is written for, pinned before anything runs.
#pragma once

namespace testsupport {

// UTC and the C.UTF-8 locale for dates and numbers, and no proxy for 127.0.0.1, whatever
// the machine has set.
void pinTestEnvironment();

}  // namespace testsupport
