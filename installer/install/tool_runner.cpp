#include "install/tool_runner.h"

#include <array>

#include "install/program_path.h"
#include "platform/handles.h"
#include "platform/port.h"
#include "text/format.h"

namespace {

uint16_t NativeArchitecture() {
  port::SYSTEM_INFO info{};
  port::GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

// Puts the tool's full path in the folder of the running program into `run`, the program's path
// read as the run flow reads it. False, with the error, when that path cannot be read or did not
// fit: a cut path would name another folder.
bool LocateTool(const char16_t* fileName, ToolRun& run) {
  run.application = fileName;
  const ProgramPath program = ReadProgramPath();
  if (program.path.empty()) {
    run.error = program.error;
    return false;
  }
  const size_t folderEnd = program.path.rfind(u'\\');
  if (!program.complete || folderEnd == std::u16string::npos) {
    run.error = port::ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  run.application = program.path.substr(0, folderEnd + 1) + fileName;
  return true;
}

// Starts the tool by its full path with the command line as it is, and waits for the child to
// end. Redirection is off from before the start until the child has ended.
ToolRun StartToolAndWait(const char16_t* fileName, const std::u16string& commandLine) {
  ToolRun run;
  if (!LocateTool(fileName, run)) return run;

  const port::HMODULE kernel32 = port::GetModuleHandleW(u"kernel32.dll");
  void* redirectionState = nullptr;
  if (auto disable = reinterpret_cast<port::PFN_Wow64DisableWow64FsRedirection>(
          port::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")))
    disable(&redirectionState);

  const ProcessRun process = StartProcessAndWait(run.application.c_str(), commandLine);
  run.started = process.started;
  run.ended = process.ended;
  run.error = process.error;
  run.exitCode = process.exitCode;

  if (auto revert = reinterpret_cast<port::PFN_Wow64RevertWow64FsRedirection>(
          port::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")))
    revert(redirectionState);
  return run;
}

}  // namespace

ProcessRun StartProcessAndWait(const char16_t* application, std::u16string commandLine) {
  ProcessRun run;
  port::STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  port::PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, so it gets its own writable copy, as long as
  // the command line needs: a path cut to a fixed buffer could name another folder or file.
  if (!port::CreateProcessW(application, commandLine.data(), false, 0, nullptr, &startup,
                            &process)) {
    run.error = port::GetLastError();
    return run;
  }
  run.started = true;
  port::UniqueKernelObject processHandle(process.hProcess);
  port::UniqueKernelObject threadHandle(process.hThread);
  if (port::WaitForSingleObject(processHandle.Get(), port::INFINITE) == port::WAIT_FAILED) {
    diag::ReportRefusal("WaitForSingleObject", commandLine, port::GetLastError());
    return run;
  }
  if (!port::GetExitCodeProcess(processHandle.Get(), &run.exitCode)) {
    diag::ReportRefusal("GetExitCodeProcess", commandLine, port::GetLastError());
    run.exitCode = 0;
    return run;
  }
  run.ended = true;
  return run;
}

ToolRun RunCleanerTool() {
  const char16_t* fileName = u"Vxdclr32.exe";
  switch (NativeArchitecture()) {
    case port::PROCESSOR_ARCHITECTURE_AMD64:
      fileName = u"Vxdclr64.exe";
      break;
    case port::PROCESSOR_ARCHITECTURE_ARM:
      fileName = u"Vxdclrarm.exe";
      break;
    case port::PROCESSOR_ARCHITECTURE_ARM64:
      fileName = u"Vxdclrarm64.exe";
      break;
  }
  // The command line is the bare file name.
  return StartToolAndWait(fileName, fileName);
}

ToolRun RunDpinstUninstall(std::u16string infPath) {
  if (NativeArchitecture() == port::PROCESSOR_ARCHITECTURE_AMD64)
    return StartToolAndWait(u"dpinst64.exe",
                            textfmt::FormatW(u"dpinst64.exe /U \"%s\" /Q", infPath));
  return StartToolAndWait(u"dpinst32.exe",
                          textfmt::FormatW(u"dpinst32.exe  /U \"%s\" /Q", infPath));
}

ToolRun RunDpinstInstall(std::u16string folderPath) {
  switch (NativeArchitecture()) {
    case port::PROCESSOR_ARCHITECTURE_INTEL:
      return StartToolAndWait(
          u"dpinst32.exe",
          textfmt::FormatW(u"dpinst32.exe  /LM /SA /SW /F /PATH  \"%s", folderPath));
    case port::PROCESSOR_ARCHITECTURE_AMD64:
      return StartToolAndWait(
          u"dpinst64.exe",
          textfmt::FormatW(u"dpinst64.exe  /LM /SA /SW /F /PATH \"%s", folderPath));
    default:
      return StartToolAndWait(
          u"dpinst32.exe",
          textfmt::FormatW(u"dpinst32.exe   /LM /SA /SW /F /PATH \"%s", folderPath));
  }
}

bool ToolStarted(const ToolRun& run, cDeviceManagerLogger* logger) {
  if (run.started) return run.ended;  // a refused wait was reported where it happened
  logger->Log(textfmt::FormatW(u"CreateProcess( %s ) failure [0x%08X]", run.application, run.error)
                  .c_str());
  diag::ReportRefusal("CreateProcess", run.application, run.error);
  return false;
}

DpinstResult DecodeDpinstResult(port::DWORD exitCode) {
  DpinstResult result;
  result.installed = exitCode & 0xFF;
  result.copiedToStore = (exitCode >> 8) & 0xFF;
  result.failed = (exitCode >> 16) & 0xFF;
  result.failure = (exitCode & kDpinstPackageFailed) != 0;
  result.restartNeeded = (exitCode & kDpinstRestartNeeded) != 0;
  return result;
}

void ReportDpinstRestart(const ToolRun& run, cDeviceManagerLogger* logger) {
  if (!DecodeDpinstResult(run.exitCode).restartNeeded) return;
  logger->Log(textfmt::FormatW(u"%s: Windows must be restarted to finish [0x%08X]", run.application,
                               run.exitCode)
                  .c_str());
  diag::PrintMessageW(u"%s: Windows must be restarted to finish [0x%08X]\n", run.application,
                      run.exitCode);
}

bool DpinstSucceeded(const ToolRun& run, cDeviceManagerLogger* logger) {
  if (!ToolStarted(run, logger)) return false;
  const DpinstResult result = DecodeDpinstResult(run.exitCode);
  ReportDpinstRestart(run, logger);
  if (!result.failure) return true;
  logger->Log(textfmt::FormatW(u"%s: a driver package could not be installed [0x%08X]",
                               run.application, run.exitCode)
                  .c_str());
  diag::PrintMessageW(
      u"Error: %s: %u driver package(s) could not be installed, %u installed, %u copied to the "
      u"driver store [0x%08X]\n",
      run.application, result.failed, result.installed, result.copiedToStore, run.exitCode);
  diag::NoteFailedStep("DPInst", run.application, run.exitCode);  // its result
  return false;
}
