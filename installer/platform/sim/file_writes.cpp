// Creating and changing files on the simulated machine: CreateFileW's creation dispositions and
// write access, WriteFile, the file pointer, the end of file and the size, as Windows documents
// them. A file the run creates or changes becomes the machine's own file (a mounted host file is
// never written), so a saved machine holds it.
#include <cstring>
#include <filesystem>

#include "platform/sim/files.h"
#include "platform/sim/host_io.h"
#include "platform/sim/journal.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "text/text.h"

namespace sim::backend {
namespace {

namespace fs = std::filesystem;

OpenFile* FindOpenFile(port::HANDLE handle) {
  auto& files = CurrentState().files;
  auto it = files.find(Key(handle));
  if (it == files.end()) {
    SetError(port::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// Applies `change` to the handle's bytes and to the machine's file, which it first makes the
// machine's own (with the bytes the handle saw) when the file lies in a mounted host folder.
template <typename Change>
void ChangeFile(OpenFile& open, Change change) {
  File* own = Lookup(open.path).file;
  if (own == nullptr) {
    File own_file;
    own_file.bytes = open.bytes;
    PutFile(open.path, std::move(own_file));
    own = Lookup(open.path).file;
  } else if (own->host_path) {
    own->bytes = open.bytes;
    own->host_path.reset();
  }
  change(open.bytes);
  if (own != nullptr) change(own->bytes);
}

}  // namespace

port::HANDLE CreateFileForWriting(std::u16string_view given_path, DWORD access,
                                  DWORD creationDisposition, DWORD flagsAndAttributes) {
  using namespace port;
  const bool truncates =
      creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
      (creationDisposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0)) {
    SetError(ERROR_INVALID_PARAMETER);
    return InvalidHandle();
  }
  if (const sim::Fault* fault = FindFault("CreateFileW", given_path)) {  // no rights, in use, ...
    SetError(fault->error);
    return InvalidHandle();
  }
  DWORD link_error = ERROR_SUCCESS;
  Entry entry;
  std::optional<std::u16string> reached =
      PathToOpen(ResolvePath(given_path), flagsAndAttributes, &link_error, &entry);
  if (!reached) {
    SetError(link_error);
    return InvalidHandle();
  }
  std::u16string full = std::move(*reached);
  if (entry.file == nullptr && entry.host_path) {  // a mounted host file keeps its own name
    full = ParentOf(full) + u"\\" + text::ToUtf16(fs::path(*entry.host_path).filename().string());
  }
  std::string bytes;
  DWORD success_error = ERROR_SUCCESS;
  const bool creates =
      creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING;
  if (entry.kind == EntryKind::kMissing && creates) {
    PutFile(full, File{});  // an empty file exists from now on
    JournalCreation(full, u"CreateFileW");
  } else if (const DWORD error = FileLookupError(entry.kind)) {
    SetError(error);
    return InvalidHandle();
  } else {
    if (creationDisposition == CREATE_NEW) {
      SetError(ERROR_FILE_EXISTS);
      return InvalidHandle();
    }
    // OPEN_ALWAYS and CREATE_ALWAYS tell that the file was there already.
    if (creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS) {
      success_error = ERROR_ALREADY_EXISTS;
    }
    std::optional<std::string> existing = ReadBytes(entry);
    if (!existing) {
      SetError(ERROR_ACCESS_DENIED);
      return InvalidHandle();
    }
    bytes = std::move(*existing);
  }
  const HANDLE handle = CurrentState().NewHandle("file handle", OpenedBy("CreateFileW", full));
  OpenFile& open = CurrentState().files[Key(handle)] = OpenFile{};
  open.path = full;
  open.bytes = std::move(bytes);
  open.access = access;
  open.reparse_point = entry.file != nullptr && entry.file->kind == File::Kind::kLink;
  if (truncates && !open.bytes.empty()) {
    ChangeFile(open, [](std::string& content) { content.clear(); });
  }
  SetError(success_error);
  return handle;
}

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

bool WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  if (const sim::Fault* fault = CountCall("WriteFile", u"")) {
    SetError(fault->error);
    return false;
  }
  if (bytesWritten != nullptr) *bytesWritten = 0;
  OpenFile* open = FindOpenFile(file);
  if (open == nullptr) return false;
  if ((open->access & GENERIC_WRITE) == 0) {
    SetError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (const sim::Fault* fault = FindFault("WriteFile", open->path)) {  // a full disk, ...
    SetError(fault->error);
    return false;
  }
  if (bytesToWrite > 0) {
    const size_t position = open->position;
    const auto* data = static_cast<const char*>(buffer);
    // Writing past the end fills the gap with zero bytes.
    ChangeFile(*open, [&](std::string& content) {
      if (content.size() < position + bytesToWrite) content.resize(position + bytesToWrite);
      std::memcpy(content.data() + position, data, bytesToWrite);
    });
    open->position += bytesToWrite;
  }
  if (bytesWritten != nullptr) *bytesWritten = bytesToWrite;
  return true;
}

bool GetFileSizeEx(HANDLE file, int64_t* size) {
  if (const sim::Fault* fault = CountCall("GetFileSizeEx", u"")) {
    SetError(fault->error);
    return false;
  }
  OpenFile* open = FindOpenFile(file);
  if (open == nullptr) return false;
  if (size != nullptr) *size = static_cast<int64_t>(open->bytes.size());
  return true;
}

bool GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  OpenFile* open = FindOpenFile(file);
  if (open == nullptr) return false;
  // Departs from Windows: no times, volume serial number or file index.
  *info = BY_HANDLE_FILE_INFORMATION{};
  info->dwFileAttributes =
      open->reparse_point ? FILE_ATTRIBUTE_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL;
  const uint64_t size = open->host.Valid() ? StatHostFd(open->host.Get()).size : open->bytes.size();
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  info->nNumberOfLinks = 1;
  return true;
}

bool FlushFileBuffers(HANDLE file) {
  OpenFile* open = FindOpenFile(file);
  if (open == nullptr) return false;
  if ((open->access & GENERIC_WRITE) == 0) {
    SetError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;  // the machine's files are written as soon as they change
}

// Moves a file, replacing the file (or the link itself) at the new path when asked to.
// Departs from Windows: folders are not moved, and the journal does not list the move.
bool MoveFileExW(const char16_t* existingPath, const char16_t* newPath, DWORD flags) {
  if (const sim::Fault* fault = FindFault("MoveFileExW", View(existingPath))) {
    SetError(fault->error);
    return false;
  }
  const std::u16string from = ResolvePath(View(existingPath));
  const std::u16string to = ResolvePath(View(newPath));
  const Entry source = Lookup(from);
  DWORD error =
      source.kind == EntryKind::kDirectory ? ERROR_ACCESS_DENIED : FileLookupError(source.kind);
  const Entry target = Lookup(to);
  if (error == ERROR_SUCCESS) {
    if (target.kind == EntryKind::kMissingFolder) {
      error = ERROR_PATH_NOT_FOUND;
    } else if (target.kind == EntryKind::kDirectory) {
      error = ERROR_ACCESS_DENIED;
    } else if (target.kind == EntryKind::kFile && (flags & MOVEFILE_REPLACE_EXISTING) == 0) {
      error = ERROR_ALREADY_EXISTS;
    }
  }
  if (error != ERROR_SUCCESS) {
    SetError(error);
    return false;
  }
  if (sim::backend::EqualsNoCase(from, to)) return true;
  sim::File moved;
  if (source.file != nullptr && !source.file->host_path) {
    moved = *source.file;
  } else {
    std::optional<std::string> bytes = ReadBytes(source);
    if (!bytes) {
      SetError(ERROR_ACCESS_DENIED);
      return false;
    }
    moved.bytes = std::move(*bytes);
  }
  NoteChange();
  RemoveFile(from);
  if (target.kind == EntryKind::kFile) RemoveFile(to);
  PutFile(to, std::move(moved));
  SetError(ERROR_SUCCESS);
  return true;
}

bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPointer, DWORD moveMethod) {
  if (const sim::Fault* fault = CountCall("SetFilePointerEx", u"")) {
    SetError(fault->error);
    return false;
  }
  OpenFile* open = FindOpenFile(file);
  if (open == nullptr) return false;
  int64_t origin = 0;
  switch (moveMethod) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      origin = static_cast<int64_t>(open->position);
      break;
    case FILE_END:
      origin = static_cast<int64_t>(open->bytes.size());
      break;
    default:
      SetError(ERROR_INVALID_PARAMETER);
      return false;
  }
  const int64_t target = origin + distance;
  if (target < 0) {
    SetError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  open->position = static_cast<size_t>(target);
  if (newPointer != nullptr) *newPointer = target;
  return true;
}

bool SetEndOfFile(HANDLE file) {
  if (const sim::Fault* fault = CountCall("SetEndOfFile", u"")) {
    SetError(fault->error);
    return false;
  }
  OpenFile* open = FindOpenFile(file);
  if (open == nullptr) return false;
  if ((open->access & GENERIC_WRITE) == 0) {
    SetError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (const sim::Fault* fault = FindFault("SetEndOfFile", open->path)) {
    SetError(fault->error);
    return false;
  }
  const size_t end = open->position;
  if (end != open->bytes.size()) {
    ChangeFile(*open, [end](std::string& content) { content.resize(end); });  // zeros if longer
  }
  return true;
}

}  // namespace port
