#include "diagnostics/run_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

// Keeps each note as one line of text.
class NoteList : public diag::RunObserver {
 public:
  void StepBegins(diag::RunStep step) override {
    notes.push_back("step " + std::to_string(static_cast<int>(step)));
  }
  void InfFileJudged(std::u16string_view fullPath, diag::InfVerdict verdict,
                     std::u16string_view deviceClass) override {
    notes.push_back("inf " + text::ToUtf8(fullPath) + " " +
                    std::to_string(static_cast<int>(verdict)) + " " + text::ToUtf8(deviceClass));
  }
  void RequiredStepFailed(std::string_view operation, std::u16string_view object,
                          uint32_t error) override {
    notes.push_back("failed " + std::string(operation) + " " + text::ToUtf8(object) + " " +
                    std::to_string(error));
  }
  std::vector<std::string> notes;
};

// Notes reach the observer wired up, and only while it is; an inner scope hands them back to
// the outer observer when it ends; without an observer they go nowhere.
TEST(RunNotes, ReachTheObserverOfTheScopeInForce) {
  diag::ResetFailedSteps();
  diag::NoteStep(diag::RunStep::kPurge);  // nobody listens
  NoteList outer, inner;
  {
    diag::RunObserverScope outerScope(&outer);
    diag::NoteStep(diag::RunStep::kInfPass);
    {
      diag::RunObserverScope innerScope(&inner);
      diag::NoteInfFile(u"C:\\Windows\\Inf\\oem1.inf", diag::InfVerdict::kOtherClass, u"Net");
    }
    diag::NoteFailedStep("DeleteFile", u"C:\\x.inf", 5);
    OutputCapture refusalLine;
    diag::ReportRefusal("RegDeleteValue", u"HKLM\\Key\\Value", 2, diag::Step::kBestEffort);
  }
  diag::NoteFailedStep();
  EXPECT_EQ(outer.notes, (std::vector<std::string>{"step 2", "failed DeleteFile C:\\x.inf 5"}));
  EXPECT_EQ(inner.notes, (std::vector<std::string>{"inf C:\\Windows\\Inf\\oem1.inf 6 Net"}));
  // Every failed step counts for the exit code, seen or not; a best-effort refusal does not.
  EXPECT_EQ(diag::FailedSteps(), 2);
  diag::ResetFailedSteps();
}

}  // namespace
