// How CreateProcessW finds the file it runs: the application name as given, or the command
// line's first word searched for in the program's folder, the current folder, the system
// folders and the path.
#include "platform/sim/executable_search.h"

#include <string>
#include <vector>

#include "platform/sim/files.h"

namespace sim::backend {
FoundExecutable FindExecutable(std::u16string_view token, bool explicit_name) {
  std::u16string name(token);
  bool has_path = HasPathPart(name);
  if (!explicit_name && !has_path && NameOf(u"C:\\" + name).find(u'.') == std::u16string::npos) {
    name += u".exe";
  }
  auto try_path = [](const std::u16string& full) -> FoundExecutable {
    Entry entry = Lookup(full);
    if (const port::DWORD error = FileLookupError(entry.kind)) return {error, nullptr, {}};
    if (entry.file == nullptr || entry.file->kind != File::Kind::kTool) {
      return {port::ERROR_BAD_EXE_FORMAT, nullptr, {}};  // Departs from Windows: only tools run
    }
    return {port::ERROR_SUCCESS, entry.file, full};
  };
  if (explicit_name || has_path) return try_path(ResolvePath(name));
  const System& system = CurrentMachine().system;
  // Departs from Windows: the 16-bit system folder (C:\Windows\System) is not searched.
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

FoundExecutable ExecutableOf(std::u16string_view command_line) {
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
  FoundExecutable first{port::ERROR_FILE_NOT_FOUND, nullptr, {}};
  size_t end = 0;
  bool have_first = false;
  while (true) {
    end = line.find_first_of(u" \t", end);
    std::u16string_view token = line.substr(0, end);
    FoundExecutable attempt = FindExecutable(token, false);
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

}  // namespace sim::backend
