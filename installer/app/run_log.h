// The run log: every run appends to lodestar64.log in the Windows folder, so that an
// administrator finds what an unattended run did. A run's entry is a header line (the local time,
// the program's version and its command line), every standard-output line ("out: ") and every
// debugger message ("debug: ") in the order they were written, and a footer line with the exit
// code. The file is UTF-8 with a byte-order mark and CR LF line ends, and it is kept below
// kRunLogLimit bytes by dropping the oldest runs.
//
// Lines are appended as they are written, so a run that dies midway still leaves its lines. The
// log never changes the run: a log that cannot be opened or written is given up without a word,
// the channels keep their bytes, and the last-error code is the same after every log write.
// Nothing but the log is ever written: a link at the log's path, or a file there that this
// program did not write, is left alone (and the debugger output says so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/handles.h"

namespace app {

inline constexpr const char16_t* kRunLogName = u"lodestar64.log";
inline constexpr size_t kRunLogLimit = 1024 * 1024;

// Every run's header line begins with this; nothing else in the log does.
inline constexpr std::string_view kRunHeaderStart = "=== lodestar64 ";
// The trimmed log is written to the log's path with this added, then takes the log's place.
inline constexpr std::u16string_view kTrimmedLogSuffix = u".new";

// A file of the log's kind opened for reading and writing (created when missing), or why not.
struct OwnFile {
  port::UniqueFile file;  // invalid when the file cannot be opened or is refused
  int64_t size = 0;
  std::u16string refusal;  // why a file that could be opened is not this program's to write
};
// Opens `path` without following a link, and only when it holds nothing or begins as the log
// does (a run header, after the byte-order mark).
OwnFile OpenOwnFile(const std::u16string& path);

class RunLog : public diag::OutputRecorder {
 public:
  // Opens the log (or creates it), appends the run's header, and records both channels from now
  // on. `arguments` are the program's arguments after its own name.
  explicit RunLog(const std::vector<std::u16string>& arguments);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Appends the footer with the exit code, drops the oldest runs if the log has reached the
  // limit, and closes the log.
  void Finish(int exitCode);

  void RecordStandardOutput(std::string_view utf8) override;
  void RecordDebugOutput(std::u16string_view text) override;

 private:
  void Append(std::string_view text);
  void Trim();

  port::UniqueFile file_;
  std::u16string path_;
  std::string header_;       // this run's header line, without its line end
  std::string pendingLine_;  // standard output after its last line end
  diag::RecordingScope recording_;
};

// The command line as the program got it: its path and its arguments, each quoted where the
// C runtime's splitting needs it to give back the same argument.
std::u16string CommandLineText(std::u16string_view program,
                               const std::vector<std::u16string>& arguments);

// The log's new content once it has reached `limit` bytes: the byte-order mark and the newest
// whole runs that fit below the limit. `tail` is the end of the log (`limit` bytes, or all of it);
// `runHeader` is the header line of the last run, kept even when that run alone does not fit:
// then a note line follows it and only the run's newest lines are kept.
std::string TrimmedLog(std::string_view tail, std::string_view runHeader, size_t limit);

}  // namespace app
