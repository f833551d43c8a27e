// The installer's two diagnostic channels, written by every subsystem: printf-style lines on
// standard output, and the device manager's logger, whose implementation hands each message to
// the debugger output. The run log (app/run_log.h) sees a copy of both.
#pragma once

#include <cstdint>

#include "diagnostics/hook_scope.h"
#include "text/format.h"
#include "text/text.h"

namespace diag {

// Writes finished text to standard output; nothing is added.
void WriteOutput(std::string_view utf8);

template <typename... Args>
void PrintMessage(textfmt::FormatString<Args...> format, const Args&... args) {
  WriteOutput(textfmt::FormatErased(format.text, {textfmt::MakeArg(args)...}));
}

template <typename... Args>
void PrintMessageW(textfmt::WideFormatString<Args...> format, const Args&... args) {
  WriteOutput(text::ToUtf8(textfmt::FormatErased(format.text, {textfmt::MakeArg(args)...})));
}

// Whether the run had to do a step, or tries it and goes on whatever happens.
enum class Step {
  kRequired,    // a removal, a deletion, a tool start, the installation itself
  kBestEffort,  // the restarts after an installation and the re-enumerations of the tree
};

// A call the run depended on was refused: one line on standard output with the operation, the
// object and the Windows error code, "Error: <operation>( <object> ) failure [0x%08X]". A
// required step that did not happen also counts as failed (FailedSteps).
void ReportRefusal(std::string_view operation, std::u16string_view object, uint32_t error,
                   Step step = Step::kRequired);
// Counts a required step that did not happen when the caller printed its own line with the code;
// the operation, its object and the error code, where the caller has them, go to the run's
// observer (diagnostics/run_notes.h).
void NoteFailedStep(std::string_view operation = {}, std::u16string_view object = {},
                    uint32_t error = 0);
// The required steps of this run that did not happen; the run flow fails the run on any.
int FailedSteps();
// A run starts with none.
void ResetFailedSteps();

// Sees a copy of everything the two channels carry, in the order it is written (the run log).
class OutputRecorder {
 public:
  virtual ~OutputRecorder() = default;
  virtual void RecordStandardOutput(std::string_view utf8) = 0;
  virtual void RecordDebugOutput(std::u16string_view text) = 0;
};

// Lets `recorder` see both channels for the lifetime of the object.
class RecordingScope : HookScope<OutputRecorder> {
 public:
  explicit RecordingScope(OutputRecorder* recorder);
};

}  // namespace diag

// The device manager reports through this interface: one finished text, no line end.
class cDeviceManagerLogger {
 public:
  virtual ~cDeviceManagerLogger() = default;
  virtual void Log(const char16_t* text) = 0;
};

// Sends each non-empty message unchanged to the debugger output.
class cDebugLogger : public cDeviceManagerLogger {
 public:
  void Log(const char16_t* text) override;
};
