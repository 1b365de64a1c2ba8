#include "support/test_environment.h"

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace testsupport {

void pinTestEnvironment() {
  // Dates and numbers are compared as UTC and C-locale text.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  std::setlocale(LC_ALL, "C.UTF-8");
  // Tests talk only to peers on 127.0.0.1: a proxy set on the machine must not catch them.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

}  // namespace testsupport
