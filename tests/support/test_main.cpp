// The unit tests' main: a run that ends holding a handle (or with WOW64 file-system
// redirection disabled) fails the test that ran it.
#include <gtest/gtest.h>

#include "platform/sim/hooks.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  sim::SetLeakHook([](const std::vector<std::string>& leaks) {
    for (const std::string& leak : leaks) ADD_FAILURE() << "leak: " << leak;
  });
  return RUN_ALL_TESTS();
}
