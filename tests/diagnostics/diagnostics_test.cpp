#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include "platform/sim/machine.h"

namespace {

// Each non-empty message reaches the debugger output whole and unchanged, however long; a null
// or empty message makes no call at all.
TEST(DebugLogger, PassesNonEmptyTextWholeAndDropsNullOrEmpty) {
  sim::Machine machine;
  sim::MachineScope scope(machine);
  cDebugLogger logger;
  const std::u16string longMessage =
      u"Removing USB\\VID_3E8A&PID_90B1\\" + std::u16string(2000, u'7');
  logger.Log(nullptr);
  logger.Log(u"");
  logger.Log(longMessage.c_str());
  logger.Log(u" ");
  EXPECT_EQ(machine.journal.debug_output, (std::vector<std::u16string>{longMessage, u" "}));
}

}  // namespace
