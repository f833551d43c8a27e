// kernel32 and ntdll: process, module, file and time calls, forwarded unchanged.
#include "platform/win32/native.h"

namespace port {

using ::win32::OutDword;
using ::win32::Wide;

// Gives the port's calls their Windows counterparts: the leading :: picks the Windows function,
// where an unqualified name would find the port's own and recurse. Text and structure pointers are
// retyped rather than copied, BOOL results become bool, and DWORD outputs pass through OutDword.
// Failures are not translated, so a caller that wants the reason asks GetLastError straight after
// the failed call.
DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD error) { ::SetLastError(error); }

// size counts characters, not bytes. A path that does not fit is cut and the result equals size,
// so a result of 260 for a buffer of 260 means truncation.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) {
  return ::GetModuleFileNameW(static_cast<::HMODULE>(module), Wide(buffer), size);
}

HMODULE GetModuleHandleW(const char16_t* moduleName) {
  return ::GetModuleHandleW(Wide(moduleName));
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  return reinterpret_cast<FARPROC>(::GetProcAddress(static_cast<::HMODULE>(module), procName));
}

HANDLE GetCurrentProcess() { return ::GetCurrentProcess(); }

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  ::GetNativeSystemInfo(reinterpret_cast<::SYSTEM_INFO*>(info));
}

// Without a compatibility manifest GetVersionExW reports Windows 8 on every later version, so
// the version comes from RtlGetVersion, which tells the truth; GetVersionExW only where ntdll
// lacks it.
bool GetVersionExW(OSVERSIONINFOW* info) {
  using RtlGetVersionFunction = LONG(WINAPI*)(::OSVERSIONINFOW*);
  // The caller must have filled in the structure's size field; nothing here sets it.
  auto* native = reinterpret_cast<::OSVERSIONINFOW*>(info);
  if (const ::HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    // The step through void* keeps GCC from warning about a cast between unrelated function types.
    if (auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))) {
      // Zero is STATUS_SUCCESS; any other status falls through to GetVersionExW.
      if (rtlGetVersion(native) == 0) return true;
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return ::GetVersionExW(native) != FALSE;
#pragma GCC diagnostic pop
}

void GetLocalTime(SYSTEMTIME* time) { ::GetLocalTime(reinterpret_cast<::SYSTEMTIME*>(time)); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
void OutputDebugStringW(const char16_t* text) { ::OutputDebugStringW(Wide(text)); }

// Unlike GetModuleFileNameW, a buffer that is too small yields the size needed, terminator
// included: for C:\Windows the result is 10 when it fits and 11 when it does not.
UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT size) {
  return ::GetSystemWindowsDirectoryW(Wide(buffer), size);
}

DWORD GetFileAttributesW(const char16_t* path) { return ::GetFileAttributesW(Wide(path)); }

// Failure is INVALID_HANDLE_VALUE, not null. On success data already holds the first match, so use
// it before calling FindNextFileW, and end with FindClose rather than CloseHandle.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  return ::FindFirstFileW(Wide(pattern), reinterpret_cast<::WIN32_FIND_DATAW*>(data));
}

bool FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  return ::FindNextFileW(find, reinterpret_cast<::WIN32_FIND_DATAW*>(data)) != FALSE;
}

bool FindClose(HANDLE find) { return ::FindClose(find) != FALSE; }

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, DWORD creationDisposition,
                   DWORD flagsAndAttributes) {
  // Null security attributes make a handle that child processes do not inherit. Failure is
  // INVALID_HANDLE_VALUE, not null.
  return ::CreateFileW(Wide(path), access, shareMode, nullptr, creationDisposition,
                       flagsAndAttributes, nullptr);
}

// Without an OVERLAPPED the read is synchronous and starts at the file pointer. The end of the
// file is a success with zero bytes read.
bool ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  OutDword read(bytesRead);
  return ::ReadFile(file, buffer, bytesToRead, read.Get(), nullptr) != FALSE;
}

bool WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  OutDword written(bytesWritten);
  return ::WriteFile(file, buffer, bytesToWrite, written.Get(), nullptr) != FALSE;
}

bool GetFileSizeEx(HANDLE file, int64_t* size) {
  LARGE_INTEGER native{};
  if (::GetFileSizeEx(file, &native) == FALSE) return false;
  // Written only on success; a failed call leaves the caller's value alone.
  if (size != nullptr) *size = native.QuadPart;
  return true;
}

// Distance is signed: -10 from FILE_END in a 100-byte file reaches 90, and 0 from FILE_END reports
// the size.
bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPointer, DWORD moveMethod) {
  LARGE_INTEGER move{};
  move.QuadPart = distance;
  LARGE_INTEGER reached{};
  if (::SetFilePointerEx(file, move, &reached, moveMethod) == FALSE) return false;
  if (newPointer != nullptr) *newPointer = reached.QuadPart;
  return true;
}

// Cuts or extends the file at its current pointer, so SetFilePointerEx comes first.
bool SetEndOfFile(HANDLE file) { return ::SetEndOfFile(file) != FALSE; }
bool FlushFileBuffers(HANDLE file) { return ::FlushFileBuffers(file) != FALSE; }

bool GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(
             file, reinterpret_cast<::BY_HANDLE_FILE_INFORMATION*>(info)) != FALSE;
}

bool DeleteFileW(const char16_t* path) { return ::DeleteFileW(Wide(path)) != FALSE; }

bool MoveFileExW(const char16_t* existingPath, const char16_t* newPath, DWORD flags) {
  return ::MoveFileExW(Wide(existingPath), Wide(newPath), flags) != FALSE;
}
bool CloseHandle(HANDLE handle) { return ::CloseHandle(handle) != FALSE; }

// commandLine is not const because Windows may write into that buffer, so a string literal must
// not be passed. The child gets this process's environment. On success the caller owns both
// handles in processInfo and must close them.
bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    DWORD creationFlags, const char16_t* currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInfo) {
  return ::CreateProcessW(Wide(applicationName), Wide(commandLine), nullptr, nullptr,
                          inheritHandles ? TRUE : FALSE, creationFlags, nullptr,
                          Wide(currentDirectory), reinterpret_cast<::STARTUPINFOW*>(startupInfo),
                          reinterpret_cast<::PROCESS_INFORMATION*>(processInfo)) != FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}

// A process that is still running reports 259 (STILL_ACTIVE), so wait for it first.
bool GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  OutDword code(exitCode);
  return ::GetExitCodeProcess(process, code.Get()) != FALSE;
}

// If the name exists, this still returns a handle, initialOwner is ignored and GetLastError gives
// ERROR_ALREADY_EXISTS.
HANDLE CreateMutexW(bool initialOwner, const char16_t* name) {
  return ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, Wide(name));
}

bool ReleaseMutex(HANDLE mutex) { return ::ReleaseMutex(mutex) != FALSE; }

}  // namespace port
