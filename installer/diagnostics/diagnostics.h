// The installer's two diagnostic channels, written by every subsystem: printf-style lines on
// standard output, and the device manager's logger, whose implementation hands each message to
// the debugger output. The run log (app/run_log.h) sees a copy of both.
#pragma once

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

// Sees a copy of everything the two channels carry, in the order it is written (the run log).
class OutputRecorder {
 public:
  virtual ~OutputRecorder() = default;
  virtual void RecordStandardOutput(std::string_view utf8) = 0;
  virtual void RecordDebugOutput(std::u16string_view text) = 0;
};

// Lets `recorder` see both channels for the lifetime of the object.
class RecordingScope {
 public:
  explicit RecordingScope(OutputRecorder* recorder);
  ~RecordingScope();
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

 private:
  OutputRecorder* previous_;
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
