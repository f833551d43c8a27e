// Stands in for an external installer tool in the Wine suite: records how it was started and
// ends with a chosen exit code.
//   LODESTAR_TOOL_LOG   file that gets one line "<own path>\t<command line>" (UTF-8) per start
//   LODESTAR_TOOL_EXIT  exit code (decimal, default 0)
//   LODESTAR_TOOL_EXIT_WHEN  "text=code;text=code...": the code (decimal) of the first text
//                       that the command line holds, before LODESTAR_TOOL_EXIT
//   LODESTAR_TOOL_HOLD  a file (Windows path): after its line, the tool runs on until the file
//                       exists (at most 10 minutes), so that a test can act while the
//                       installer waits for it
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring Environment(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// The exit code LODESTAR_TOOL_EXIT_WHEN gives this command line, if any.
bool ExitCodeWhen(const std::wstring& commandLine, DWORD* exitCode) {
  const std::wstring rules = Environment(L"LODESTAR_TOOL_EXIT_WHEN");
  for (size_t start = 0; start < rules.size();) {
    size_t end = rules.find(L';', start);
    if (end == std::wstring::npos) end = rules.size();
    const std::wstring rule = rules.substr(start, end - start);
    const size_t equals = rule.rfind(L'=');
    if (equals != std::wstring::npos && equals > 0 &&
        commandLine.find(rule.substr(0, equals)) != std::wstring::npos) {
      *exitCode = std::wcstoul(rule.c_str() + equals + 1, nullptr, 10);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

int wmain() {
  const std::wstring logPath = Environment(L"LODESTAR_TOOL_LOG");
  if (!logPath.empty()) {
    const std::string line = Utf8(OwnPath() + L"\t" + GetCommandLineW()) + "\n";
    HANDLE log = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(log);
    }
  }
  const std::wstring hold = Environment(L"LODESTAR_TOOL_HOLD");
  for (int waited = 0; !hold.empty() && waited < 10 * 60 * 1000; waited += 50) {
    if (GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  if (DWORD chosen = 0; ExitCodeWhen(GetCommandLineW(), &chosen)) return static_cast<int>(chosen);
  const std::wstring exitCode = Environment(L"LODESTAR_TOOL_EXIT");
  return exitCode.empty() ? 0 : static_cast<int>(std::wcstoul(exitCode.c_str(), nullptr, 10));
}
