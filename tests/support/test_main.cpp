// The main of every test program: it runs GoogleTest, or only the child body its arguments
// select when a test started it as a child.
#include <gtest/gtest.h>

#include "support/child_process.h"

int main(int argc, char** argv) {
  if (const auto exitCode = duskmere::test::runSelectedChildBody(argc, argv))
    return *exitCode;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
