// The main of every test program: pins the environment the tests are written for before
// any test runs, whether the program is started by CTest or by hand.
#include <gtest/gtest.h>

#include "support/test_environment.h"

int main(int argc, char** argv) {
  testsupport::pinTestEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
