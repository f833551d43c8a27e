#include "diagnostics/diagnostics.h"

#include <utility>

#include "platform/port.h"

namespace diag {
namespace {

OutputRecorder* gOutputRecorder = nullptr;

}  // namespace

// The channel gets its bytes first; the recorder only ever sees a copy.
void WriteOutput(std::string_view utf8) {
  port::WriteStandardOutput(utf8);
  if (gOutputRecorder != nullptr) gOutputRecorder->RecordStandardOutput(utf8);
}

RecordingScope::RecordingScope(OutputRecorder* recorder)
    : previous_(std::exchange(gOutputRecorder, recorder)) {}

RecordingScope::~RecordingScope() { gOutputRecorder = previous_; }

}  // namespace diag

void cDebugLogger::Log(const char16_t* text) {
  if (text == nullptr || text[0] == u'\0') return;
  port::OutputDebugStringW(text);
  if (diag::gOutputRecorder != nullptr) diag::gOutputRecorder->RecordDebugOutput(text);
}
