// Starting processes: CreateProcessW's application name or its search for the executable, the
// journal of started processes, and what the known tools do to the machine when they start. A
// started process has already ended: waiting returns at once and the exit code is the tool's.
#include <algorithm>

#include "platform/sim/emulated_tools.h"
#include "platform/sim/files.h"
#include "platform/sim/journal.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"

namespace sim::backend {
namespace {

constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorBadExeFormat = 193;
constexpr std::u16string_view kInfStore = u"C:\\Windows\\Inf";

bool HasPathPart(std::u16string_view name) {
  return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

// Arguments split at blanks, with quotes grouping (and removed), as a C runtime does.
std::vector<std::u16string> SplitArguments(std::u16string_view line) {
  std::vector<std::u16string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')); ++i) {
      if (line[i] == u'"') {
        quoted = !quoted;
      } else {
        arg += line[i];
      }
    }
    out.push_back(arg);
  }
  return out;
}

std::u16string BaseName(std::u16string_view file_name) {
  size_t dot = file_name.rfind(u'.');
  return std::u16string(dot == std::u16string_view::npos ? file_name : file_name.substr(0, dot));
}

void DeleteWithPnf(std::u16string_view inf_path) {
  if (Lookup(inf_path).kind != EntryKind::kFile) return;
  RemoveFile(inf_path);
  JournalDeletion(inf_path);
  std::u16string pnf = ParentOf(inf_path) + u"\\" + BaseName(NameOf(inf_path)) + u".PNF";
  if (Lookup(pnf).kind == EntryKind::kFile) {
    RemoveFile(pnf);
    JournalDeletion(pnf);
  }
}

std::optional<std::string> BytesOf(std::u16string_view full_path) {
  Entry entry = Lookup(full_path);
  if (entry.kind != EntryKind::kFile) return std::nullopt;
  return ReadBytes(entry);
}

struct StoreInf {
  std::u16string path;
  uint64_t size = 0;
};
std::vector<StoreInf> StoreInfs() {
  std::vector<StoreInf> out;
  if (auto children = ListFolder(kInfStore)) {
    for (const Child& child : *children) {
      if (!child.directory && WildcardMatch(u"*.inf", child.name)) {
        out.push_back({std::u16string(kInfStore) + u"\\" + child.name, child.size});
      }
    }
  }
  return out;
}

// A store INF holds the same bytes: sizes are compared first, so only files of the same size
// are read.
bool SameBytes(const StoreInf& store_inf, const std::string& bytes) {
  if (store_inf.size != bytes.size()) return false;
  std::optional<std::string> stored = BytesOf(store_inf.path);
  return stored && *stored == bytes;
}

// pnputil -d oemN.inf: removes the package from the store (the INF and its precompiled file).
void RunPnputil(const std::vector<std::u16string>& args) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (!EqualsNoCase(args[i], u"-d") && !EqualsNoCase(args[i], u"/d")) continue;
    const std::u16string& name = args[i + 1];
    // pnputil takes a published name; anything with a path names no package.
    if (name.empty() || HasPathPart(name)) return;
    DeleteWithPnf(std::u16string(kInfStore) + u"\\" + name);
    return;
  }
}

// cmd /c del <pattern>: deletes the files of one folder that match the pattern, except those
// that refuse deletion (a DeleteFileW fault on their path). Other commands change nothing.
void RunCommandInterpreter(const std::vector<std::u16string>& args) {
  if (args.size() != 4 || !EqualsNoCase(args[1], u"/c") || !EqualsNoCase(args[2], u"del")) return;
  const std::u16string pattern = ResolvePath(args[3]);
  const std::u16string folder = ParentOf(pattern);
  const std::optional<std::vector<Child>> children = ListFolder(folder);
  if (!children) return;
  for (const Child& child : *children) {
    if (child.directory || !WildcardMatch(NameOf(pattern), child.name)) continue;
    DeleteMachineFile(folder + u"\\" + child.name);
  }
}

// dpinst /U "<inf>": removes every store copy whose bytes equal the given INF.
void RunDpinstUninstall(std::u16string_view inf_path) {
  std::optional<std::string> original = BytesOf(ResolvePath(inf_path));
  if (!original) return;
  for (const StoreInf& store_inf : StoreInfs()) {
    if (SameBytes(store_inf, *original)) DeleteWithPnf(store_inf.path);
  }
}

// dpinst /PATH "<folder>: stages each INF of the folder as the lowest free oemN.inf (from
// oem0.inf on), with its precompiled oemN.PNF; a package already in the store is not staged again.
void RunDpinstInstall(std::u16string_view folder_text) {
  std::u16string_view folder = folder_text;
  while (!folder.empty() && folder.front() == u' ') folder.remove_prefix(1);
  if (!folder.empty() && folder.front() == u'"') folder.remove_prefix(1);
  size_t quote = folder.find(u'"');
  if (quote != std::u16string_view::npos) folder = folder.substr(0, quote);
  if (folder.empty()) return;
  std::u16string full_folder = ResolvePath(folder);
  auto children = ListFolder(full_folder);
  if (!children) return;
  for (const Child& child : *children) {
    if (child.directory || !WildcardMatch(u"*.inf", child.name)) continue;
    std::optional<std::string> bytes = BytesOf(full_folder + u"\\" + child.name);
    if (!bytes) continue;
    std::vector<StoreInf> store = StoreInfs();
    bool staged = std::any_of(store.begin(), store.end(),
                              [&](const StoreInf& inf) { return SameBytes(inf, *bytes); });
    if (staged) continue;
    for (unsigned n = 0;; ++n) {
      std::u16string base = std::u16string(kInfStore) + u"\\oem";
      for (char c : std::to_string(n)) base += static_cast<char16_t>(c);
      if (Lookup(base + u".inf").kind != EntryKind::kMissing &&
          Lookup(base + u".inf").kind != EntryKind::kMissingFolder) {
        continue;
      }
      if (Lookup(base + u".PNF").kind == EntryKind::kFile) continue;
      File inf;
      inf.bytes = *bytes;
      PutFile(base + u".inf", std::move(inf));
      JournalCreation(base + u".inf");
      File pnf;
      pnf.bytes = "PNF\x01";
      PutFile(base + u".PNF", std::move(pnf));
      JournalCreation(base + u".PNF");
      break;
    }
  }
}

struct Resolved {
  DWORD error = 0;
  const File* file = nullptr;
  std::u16string path;  // the full path of the file that runs
};

// `explicit_name` is CreateProcessW's lpApplicationName: that file runs, completed against the
// current folder when it has no path, never searched for and never given ".exe". Otherwise the
// token is the command line's first word, searched for as a bare executable name.
Resolved FindExecutable(std::u16string_view token, bool explicit_name) {
  std::u16string name(token);
  bool has_path = HasPathPart(name);
  if (!explicit_name && !has_path && NameOf(u"C:\\" + name).find(u'.') == std::u16string::npos) {
    name += u".exe";
  }
  auto try_path = [](const std::u16string& full) -> Resolved {
    Entry entry = Lookup(full);
    switch (entry.kind) {
      case EntryKind::kFile:
        if (entry.file == nullptr || entry.file->kind != File::Kind::kTool) {
          return {kErrorBadExeFormat, nullptr, {}};
        }
        return {0, entry.file, full};
      case EntryKind::kDirectory:
        return {port::ERROR_ACCESS_DENIED, nullptr, {}};
      case EntryKind::kMissingFolder:
        return {port::ERROR_PATH_NOT_FOUND, nullptr, {}};
      case EntryKind::kMissing:
        break;
    }
    return {port::ERROR_FILE_NOT_FOUND, nullptr, {}};
  };
  if (explicit_name || has_path) return try_path(ResolvePath(name));
  const System& system = CurrentMachine().system;
  std::vector<std::u16string> folders = {ParentOf(ResolvePath(system.program)), system.current_dir,
                                         u"C:\\Windows\\system32", u"C:\\Windows"};
  folders.insert(folders.end(), system.path.begin(), system.path.end());
  for (const std::u16string& folder : folders) {
    if (folder.empty()) continue;
    std::u16string full = ResolvePath(folder) + u"\\" + name;
    Entry entry = Lookup(full);
    if (entry.kind == EntryKind::kFile) return try_path(full);
  }
  return {port::ERROR_FILE_NOT_FOUND, nullptr, {}};
}

// The executable a command line names: a quoted first token, or, unquoted, the shortest run of
// blank-separated words that names a file (as CreateProcessW tries "C:\Program" first).
Resolved ExecutableOf(std::u16string_view command_line) {
  size_t start = 0;
  while (start < command_line.size() &&
         (command_line[start] == u' ' || command_line[start] == u'\t')) {
    ++start;
  }
  std::u16string_view line = command_line.substr(start);
  if (line.starts_with(u'"')) {
    size_t close = line.find(u'"', 1);
    return FindExecutable(
        line.substr(1, close == std::u16string_view::npos ? line.npos : close - 1), false);
  }
  Resolved first{port::ERROR_FILE_NOT_FOUND, nullptr, {}};
  size_t end = 0;
  bool have_first = false;
  while (true) {
    end = line.find_first_of(u" \t", end);
    std::u16string_view token = line.substr(0, end);
    Resolved attempt = FindExecutable(token, false);
    if (!have_first) {
      first = attempt;
      have_first = true;
    }
    if (attempt.file != nullptr || end == std::u16string_view::npos) {
      return attempt.file != nullptr ? attempt : first;
    }
    // Only a path with blanks in it can continue past the first word.
    if (!HasPathPart(token)) return first;
    ++end;
  }
}

}  // namespace

void ApplyToolEffects(const File& tool, std::u16string_view command_line) {
  std::vector<std::u16string> args = SplitArguments(command_line);
  if (tool.tool == "pnputil") {
    RunPnputil(args);
  } else if (tool.tool == "cmd") {
    RunCommandInterpreter(args);
  } else if (tool.tool == "dpinst") {
    for (size_t i = 1; i < args.size(); ++i) {
      if (EqualsNoCase(args[i], u"/U") && i + 1 < args.size()) {
        RunDpinstUninstall(args[i + 1]);
        return;
      }
    }
    // The folder is the rest of the line after /PATH: its closing quote may be missing.
    std::u16string upper = Upcase(command_line);
    size_t at = upper.find(u"/PATH");
    if (at != std::u16string::npos) RunDpinstInstall(command_line.substr(at + 5));
  }
}

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool,
                    DWORD creationFlags, const char16_t* currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* processInfo) {
  std::u16string line(View(commandLine));
  std::u16string_view application = View(applicationName);
  // A new console and no console at all cannot both be asked for.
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
  auto refuse = [&](DWORD error) {
    record.started = false;
    record.error = error;
    JournalProcessStart(std::move(record));
    SetError(error);
    return false;
  };
  if (const sim::Fault* fault = FindFault("CreateProcessW", line.empty() ? application : line)) {
    return refuse(fault->error);
  }
  Resolved executable =
      application.empty() ? ExecutableOf(line) : FindExecutable(application, true);
  if (executable.file == nullptr) return refuse(executable.error);
  NoteChange();
  sim::File tool = *executable.file;  // the effects may change the file list
  record.application = executable.path;
  record.exit_code = tool.exit_code;
  JournalProcessStart(std::move(record));
  const std::pair<size_t, size_t> journal_index = {machine.journal.processes.size() - 1,
                                                   machine.journal.process_starts.size() - 1};
  CurrentState().acting_tool = line;
  ApplyToolEffects(tool, line);
  CurrentState().acting_tool.clear();

  State& state = CurrentState();
  HANDLE process = state.NewHandle("process handle", OpenedBy("CreateProcessW", line));
  HANDLE thread = state.NewHandle("thread handle", OpenedBy("CreateProcessW", line));
  state.processes[Key(process)] = ProcessState{tool.exit_code, false};
  state.processes[Key(thread)] = ProcessState{0, true};
  state.awaited[Key(process)] = journal_index;
  if (processInfo != nullptr) {
    processInfo->hProcess = process;
    processInfo->hThread = thread;
    processInfo->dwProcessId = state.next_process_id += 4;
    processInfo->dwThreadId = state.next_process_id += 4;
  }
  SetError(ERROR_SUCCESS);
  return true;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD) {
  State& state = CurrentState();
  if (state.processes.count(Key(handle)) == 0) {
    SetError(kErrorInvalidHandle);
    return WAIT_FAILED;
  }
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
  auto it = CurrentState().processes.find(Key(process));
  if (it == CurrentState().processes.end() || it->second.is_thread) {
    SetError(kErrorInvalidHandle);
    return false;
  }
  *exitCode = it->second.exit_code;
  return true;
}

}  // namespace port
