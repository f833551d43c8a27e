// Starting the external installer tools (DPInst, the maker's cleaner tool) and waiting for them.
// The tool is chosen by the machine's native processor architecture and started from the
// program's own folder, never searched for; WOW64 file-system redirection is off while the child
// runs.
#pragma once

#include <string>

#include "diagnostics/diagnostics.h"
#include "platform/port.h"

// What one start of a tool came to.
struct ToolRun {
  std::u16string application;  // the file started: its full path in the program's folder
  bool started = false;
  bool ended = false;        // it was waited for and its exit code read
  port::DWORD error = 0;     // why it could not be started
  port::DWORD exitCode = 0;  // what it returned, when it ran
};

// What one CreateProcessW and the wait for its child came to.
struct ProcessRun {
  bool started = false;
  bool ended = false;        // it was waited for and its exit code read
  port::DWORD error = 0;     // why the process could not be started
  port::DWORD exitCode = 0;  // what it returned, when it ran
};

// Starts `commandLine` and waits until the child has ended. A wait or an exit code that Windows
// refuses is reported (the child's outcome is then unknown: `ended` stays false). `application`
// names the file to start; when it is null, CreateProcessW takes the file from the command line.
// The child gets no handles, no window settings and the current folder.
ProcessRun StartProcessAndWait(const char16_t* application, std::u16string commandLine);

ToolRun RunCleanerTool();
ToolRun RunDpinstUninstall(std::u16string infPath);
ToolRun RunDpinstInstall(std::u16string folderPath);

// DPInst's result, 0xWWXXYYZZ: WW holds the flags below, XX counts the driver packages that could
// not be installed, YY those copied to the driver store but not installed on a device, ZZ those
// installed on a device.
inline constexpr port::DWORD kDpinstPackageFailed = 0x80000000;
inline constexpr port::DWORD kDpinstRestartNeeded = 0x40000000;
struct DpinstResult {
  unsigned installed = 0;
  unsigned copiedToStore = 0;
  unsigned failed = 0;
  bool failure = false;
  bool restartNeeded = false;
};
DpinstResult DecodeDpinstResult(port::DWORD exitCode);

// True when the tool ran and ended. Otherwise the logger gets one line with the tool and the
// error, and standard output the refusal.
bool ToolStarted(const ToolRun& run, cDeviceManagerLogger* logger);
// A restart DPInst asks for (its result's restart flag): one line to the logger and one on
// standard output; nothing otherwise.
void ReportDpinstRestart(const ToolRun& run, cDeviceManagerLogger* logger);
// True when DPInst ran and its result lacks the failure bit. Otherwise the logger gets one line
// with the tool and the error or the result, and standard output one line. A restart DPInst
// asks for is logged and printed either way.
bool DpinstSucceeded(const ToolRun& run, cDeviceManagerLogger* logger);
