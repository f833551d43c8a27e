#include "diagnostics/diagnostics.h"

#include <utility>

#include "platform/port.h"

namespace diag {
namespace {

// Per thread: each thread of a fleet runs its own program.
thread_local OutputRecorder* gOutputRecorder = nullptr;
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
  if (step == Step::kRequired) NoteFailedStep();
}

void NoteFailedStep() { ++gFailedSteps; }
int FailedSteps() { return gFailedSteps; }
void ResetFailedSteps() { gFailedSteps = 0; }

RecordingScope::RecordingScope(OutputRecorder* recorder)
    : previous_(std::exchange(gOutputRecorder, recorder)) {}

RecordingScope::~RecordingScope() { gOutputRecorder = previous_; }

}  // namespace diag

void cDebugLogger::Log(const char16_t* text) {
  if (text == nullptr || text[0] == u'\0') return;
  port::OutputDebugStringW(text);
  if (diag::gOutputRecorder != nullptr) diag::gOutputRecorder->RecordDebugOutput(text);
}
