// Starting processes: CreateProcessW, the journal of started processes, and waiting.
// Departs from Windows: a started process has already ended: waiting returns at once and the exit
// code is the tool's.
#include "platform/sim/emulated_tools.h"
#include "platform/sim/executable_search.h"
#include "platform/sim/journal.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"

namespace port {

using namespace sim::backend;

// A start runs the tool to its end inside the call: faults are asked first, then the executable is
// looked up, the start is journaled, the tool's effects change the machine, and two handles with a
// fixed exit code are given out. Waiting and reading the exit code only look those handles up in
// the run's state. State::awaited links a process handle to its journal records until a wait marks
// them or NoteChange empties the map, so a wait counts only if it comes before the next change to
// the machine.
bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool,
                    DWORD creationFlags, const char16_t* currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* processInfo) {
  std::u16string line(View(commandLine));
  std::u16string_view application = View(applicationName);
  // Counted before the parameter checks, so a start refused for its flags still uses up a call
  // number. The fault is acted on later: without an exit code it refuses the start, with one the
  // tool runs and fails.
  const sim::Fault* counted = CountCall("CreateProcessW", line.empty() ? application : line);
  // A new console and no console at all cannot both be asked for. Departs from Windows: no other
  // flag is checked.
  constexpr DWORD kDetachedProcess = 0x8;
  constexpr DWORD kCreateNewConsole = 0x10;
  const bool consoleConflict =
      (creationFlags & kDetachedProcess) != 0 && (creationFlags & kCreateNewConsole) != 0;
  if (consoleConflict || (line.empty() && application.empty())) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  sim::Machine& machine = sim::CurrentMachine();
  sim::ProcessRecord record;
  record.command_line = line;
  record.current_dir =
      currentDirectory != nullptr ? View(currentDirectory) : machine.system.current_dir;
  record.application = application;  // as given; the full path once the file is found
  record.redirection_disabled = CurrentState().redirection_disabled;
  // Moves the record into the journal, so every use must leave the function at once.
  auto refuse = [&](DWORD error) {
    record.started = false;
    record.error = error;
    JournalProcessStart(std::move(record));
    SetError(error);
    return false;
  };
  if (counted != nullptr && !counted->exit_code) return refuse(counted->error);
  if (const sim::Fault* fault = FindFault("CreateProcessW", line.empty() ? application : line)) {
    return refuse(fault->error);
  }
  FoundExecutable executable =
      application.empty() ? ExecutableOf(line) : FindExecutable(application, true);
  if (executable.file == nullptr) return refuse(executable.error);
  // Has to come before this process enters `awaited`: the clear drops every earlier process and
  // would drop this one too.
  NoteChange();
  sim::File tool = *executable.file;  // the effects may change the file list
  // A tool that fails: it runs, changes nothing and returns the fault's exit code.
  if (counted != nullptr && counted->exit_code)
    tool = {sim::File::Kind::kTool, "", {}, "plain", *counted->exit_code, {}};
  record.application = executable.path;
  record.exit_code = tool.exit_code;
  JournalProcessStart(std::move(record));
  // Read while this start is still the last record in both lists: with three records in each, the
  // pair is {2, 2}.
  const std::pair<size_t, size_t> journal_index = {machine.journal.processes.size() - 1,
                                                   machine.journal.process_starts.size() - 1};
  CurrentState().acting_tool = line;
  ApplyToolEffects(tool, line);
  CurrentState().acting_tool.clear();

  State& state = CurrentState();
  HANDLE process = state.NewHandle("process handle", OpenedBy("CreateProcessW", line));
  HANDLE thread = state.NewHandle("thread handle", OpenedBy("CreateProcessW", line));
  state.processes[Key(process)] = ProcessState{tool.exit_code, false};
  // The thread handle is listed so that a wait accepts it; is_thread makes GetExitCodeProcess
  // refuse it.
  state.processes[Key(thread)] = ProcessState{0, true};
  state.awaited[Key(process)] = journal_index;
  if (processInfo != nullptr) {
    processInfo->hProcess = process;
    processInfo->hThread = thread;
    // Counting begins at 0x1200, so the first start yields process 0x1204 and thread 0x1208.
    processInfo->dwProcessId = state.next_process_id += 4;
    processInfo->dwThreadId = state.next_process_id += 4;
  }
  SetError(ERROR_SUCCESS);
  return true;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (const sim::Fault* fault = CountCall("WaitForSingleObject", u"")) {
    SetError(fault->error);
    return WAIT_FAILED;
  }
  State& state = CurrentState();
  if (state.mutexes.count(Key(handle)) != 0) return WaitForMutex(handle, milliseconds);
  if (state.processes.count(Key(handle)) == 0) {
    SetError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // A thread handle, a second wait or a wait after a change finds no entry here; it still succeeds
  // but marks nothing.
  if (auto it = state.awaited.find(Key(handle)); it != state.awaited.end()) {
    auto& processes = sim::CurrentMachine().journal.processes;
    if (it->second.first < processes.size()) processes[it->second.first].waited = true;
    auto& starts = sim::CurrentMachine().journal.process_starts;
    if (it->second.second < starts.size()) starts[it->second.second].waited = true;
    state.awaited.erase(it);
  }
  return WAIT_OBJECT_0;
}

bool GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  if (const sim::Fault* fault = CountCall("GetExitCodeProcess", u"")) {
    SetError(fault->error);
    return false;
  }
  auto it = CurrentState().processes.find(Key(process));
  if (it == CurrentState().processes.end() || it->second.is_thread) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  *exitCode = it->second.exit_code;
  return true;
}

}  // namespace port
