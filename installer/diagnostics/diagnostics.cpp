#include "diagnostics/diagnostics.h"

#include <utility>

#include "diagnostics/run_notes.h"
#include "platform/port.h"

namespace diag {
namespace {

// Per thread: each thread of a fleet runs its own program.
thread_local OutputRecorder* gOutputRecorder = nullptr;
thread_local RunObserver* gRunObserver = nullptr;
thread_local int gFailedSteps = 0;

}  // namespace

// The channel gets its bytes first; the recorder only ever sees a copy.
void WriteOutput(std::string_view utf8) {
  port::WriteStandardOutput(utf8);
  if (gOutputRecorder != nullptr) gOutputRecorder->RecordStandardOutput(utf8);
}

void ReportRefusal(std::string_view operation, std::u16string_view object, uint32_t error,
                   Step step) {
  PrintMessage("Error: %s( %ws ) failure [0x%08X]\n", operation, object, error);
  if (step == Step::kRequired) NoteFailedStep(operation, object, error);
}

void NoteFailedStep(std::string_view operation, std::u16string_view object, uint32_t error) {
  ++gFailedSteps;
  if (gRunObserver != nullptr) gRunObserver->RequiredStepFailed(operation, object, error);
}
int FailedSteps() { return gFailedSteps; }
void ResetFailedSteps() { gFailedSteps = 0; }

RecordingScope::RecordingScope(OutputRecorder* recorder) : HookScope(gOutputRecorder, recorder) {}

void NoteStep(RunStep step) {
  if (gRunObserver != nullptr) gRunObserver->StepBegins(step);
}

void NoteInfFile(std::u16string_view fullPath, InfVerdict verdict,
                 std::u16string_view deviceClass) {
  if (gRunObserver != nullptr) gRunObserver->InfFileJudged(fullPath, verdict, deviceClass);
}

RunObserverScope::RunObserverScope(RunObserver* observer) : HookScope(gRunObserver, observer) {}

}  // namespace diag

void cDebugLogger::Log(const char16_t* text) {
  if (text == nullptr || text[0] == u'\0') return;
  port::OutputDebugStringW(text);
  if (diag::gOutputRecorder != nullptr) diag::gOutputRecorder->RecordDebugOutput(text);
}
