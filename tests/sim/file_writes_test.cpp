/*
 * Checks the simulated files, links and named mutexes of port by making the Windows-style calls
 * and then looking at the sim::Machine behind them. A machine is described in JSON and put in
 * place for the length of a scope; the calls change it, and MachineBytes or the machine's fields
 * show what became of it. The last error is part of what is checked, so it is read before another
 * port call can replace it. Some tests also save a machine and parse it again, to show that the
 * changes survive.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "on_machine.h"
#include "platform/handles.h"
#include "platform/port.h"
#include "platform/sim/machine_file.h"
#include "support/windows_codes.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;
using namespace port;

// A fault applies to the named call when the path contains the "match" text, so "locked" catches
// C:\Data\locked.txt. The errors 32 and 112 are ERROR_SHARING_VIOLATION and ERROR_DISK_FULL. The
// doubled backslashes are JSON escapes, since the raw string leaves them as they are.
constexpr const char* kMachine = R"({"files": {
  "C:\\Data\\old.txt": {"text": "old"},
  "C:\\Data\\Folder": {"directory": true}
}, "faults": [{"call": "CreateFileW", "match": "locked", "error": 32},
              {"call": "WriteFile", "match": "full.txt", "error": 112}]})";

// The machine's own bytes of a file, or nothing when the machine has no such file.
std::optional<std::string> MachineBytes(const sim::Machine& machine, std::u16string_view path) {
  // Reads the file table directly instead of opening the file, so a check needs no handle and is
  // not subject to the faults or access rules being tested.
  for (const auto& [name, file] : machine.files) {
    if (name == path) return file.bytes;
  }
  return std::nullopt;
}

// One CreateFileW call on a new kMachine, with the state expected after it.
struct OpenCase {
  const char* name;
  const char16_t* path;
  DWORD access;
  DWORD disposition;
  bool opens;
  DWORD error;                       // after the call, also on success
  // std::nullopt means that no such entry exists, while "" means an entry without bytes. The
  // difference shows whether a failed call left a new file behind; a folder also counts as "".
  std::optional<std::string> bytes;  // the file afterwards
};

// Left in the last error before each call, so that a call that sets none shows.
constexpr DWORD kErrorBeforeTheCall = 999;

// Holds no state: the test body builds a machine per case, so a case that truncates or creates a
// file cannot affect another.
class CreateFileDispositions : public testing::TestWithParam<OpenCase> {};

TEST_P(CreateFileDispositions, OpenCreateOrTruncateAsWindowsDocuments) {
  const OpenCase& c = GetParam();
  OnMachine on(kMachine);
  // Set after the machine is built and right before the call, so nothing in between can change it.
  // Successful opens are expected to overwrite it too, with ERROR_SUCCESS or ERROR_ALREADY_EXISTS.
  SetLastError(kErrorBeforeTheCall);
  UniqueFile file(CreateFileW(c.path, c.access, FILE_SHARE_READ, c.disposition, 0));
  EXPECT_EQ(file.Valid(), c.opens);
  EXPECT_EQ(GetLastError(), c.error);
  // The handle is still open here, so creating and truncating must take effect in the call itself,
  // not on close.
  EXPECT_EQ(MachineBytes(on.machine(), c.path), c.bytes);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// kOld is in kMachine and kNew is not. The folder of both has no entry of its own; the entries
// below it are enough for it to exist, whereas C:\Nowhere has none and gives ERROR_PATH_NOT_FOUND.
const char16_t* kOld = u"C:\\Data\\old.txt";
const char16_t* kNew = u"C:\\Data\\new.txt";

// A disposition Windows does not define.
constexpr DWORD kUnknownDisposition = TRUNCATE_EXISTING + 1;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, CreateFileDispositions,
    testing::Values(
        //       name                          path                     access         disposition          opens  error after the call     bytes afterwards
        OpenCase{"CreateNewMissing",           kNew,                    kReadWrite,    CREATE_NEW,          true,  ERROR_SUCCESS,           ""},
        OpenCase{"CreateNewExisting",          kOld,                    kReadWrite,    CREATE_NEW,          false, ERROR_FILE_EXISTS,       "old"},
        OpenCase{"CreateAlwaysMissing",        kNew,                    GENERIC_WRITE, CREATE_ALWAYS,       true,  ERROR_SUCCESS,           ""},
        OpenCase{"CreateAlwaysExisting",       kOld,                    GENERIC_WRITE, CREATE_ALWAYS,       true,  ERROR_ALREADY_EXISTS,    ""},
        OpenCase{"OpenAlwaysMissing",          kNew,                    kReadWrite,    OPEN_ALWAYS,         true,  ERROR_SUCCESS,           ""},
        OpenCase{"OpenAlwaysExisting",         kOld,                    kReadWrite,    OPEN_ALWAYS,         true,  ERROR_ALREADY_EXISTS,    "old"},
        OpenCase{"OpenExistingMissing",        kNew,                    kReadWrite,    OPEN_EXISTING,       false, ERROR_FILE_NOT_FOUND,    std::nullopt},
        OpenCase{"TruncateExisting",           kOld,                    GENERIC_WRITE, TRUNCATE_EXISTING,   true,  ERROR_SUCCESS,           ""},
        OpenCase{"TruncateMissing",            kNew,                    GENERIC_WRITE, TRUNCATE_EXISTING,   false, ERROR_FILE_NOT_FOUND,    std::nullopt},
        OpenCase{"TruncateWithoutWriteAccess", kOld,                    GENERIC_READ,  TRUNCATE_EXISTING,   false, ERROR_INVALID_PARAMETER, "old"},
        OpenCase{"UnknownDisposition",         kNew,                    kReadWrite,    kUnknownDisposition, false, ERROR_INVALID_PARAMETER, std::nullopt},
        OpenCase{"Folder",                     u"C:\\Data\\Folder",     kReadWrite,    OPEN_ALWAYS,         false, ERROR_ACCESS_DENIED,     ""},
        OpenCase{"MissingFolder",              u"C:\\Nowhere\\new.txt", kReadWrite,    OPEN_ALWAYS,         false, ERROR_PATH_NOT_FOUND,    std::nullopt},
        OpenCase{"Fault",                      u"C:\\Data\\locked.txt", kReadWrite,    OPEN_ALWAYS,         false, ERROR_SHARING_VIOLATION, std::nullopt}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(FileWrites, PointerWritesEndOfFileAndAccess) {
  OnMachine on(kMachine);
  // OPEN_ALWAYS keeps the three bytes "old", which the positions below count from.
  UniqueFile file(CreateFileW(kOld, kReadWrite, FILE_SHARE_READ, OPEN_ALWAYS, 0));
  ASSERT_TRUE(file.Valid());
  int64_t position = -1;
  EXPECT_TRUE(SetFilePointerEx(file.Get(), 0, &position, FILE_END));
  EXPECT_EQ(position, 3);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file.Get(), "abc", 3, &written));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(MachineBytes(on.machine(), kOld), "oldabc");  // written through at once
  // A write past the end fills the gap with zero bytes.
  EXPECT_TRUE(SetFilePointerEx(file.Get(), 2, &position, FILE_END));
  // The end is at 6, so the pointer stands at 8: bytes 6 and 7 become zero, Z lands at 8 and the
  // file is 9 bytes long.
  EXPECT_TRUE(WriteFile(file.Get(), "Z", 1, &written));
  EXPECT_EQ(MachineBytes(on.machine(), kOld), std::string("oldabc\0\0Z", 9));
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(file.Get(), &size));
  EXPECT_EQ(size, 9);

  // The pointer is at 9 after the last write, so moving back by 10 would give -1, which is
  // refused.
  EXPECT_FALSE(SetFilePointerEx(file.Get(), -10, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  constexpr DWORD kUnknownMoveMethod = 7;
  EXPECT_FALSE(SetFilePointerEx(file.Get(), 0, nullptr, kUnknownMoveMethod));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_TRUE(SetFilePointerEx(file.Get(), 4, nullptr, FILE_BEGIN));
  // The file is cut at the pointer, not at a size passed in: position 4 leaves "olda".
  EXPECT_TRUE(SetEndOfFile(file.Get()));
  EXPECT_EQ(MachineBytes(on.machine(), kOld), "olda");
  EXPECT_TRUE(SetFilePointerEx(file.Get(), 1, nullptr, FILE_BEGIN));
  char buffer[8] = {};
  DWORD read = 0;
  // Asks for 8 bytes from position 1 and gets the 3 that are left. A short read is a success, and
  // only the count tells how much of the buffer is valid.
  EXPECT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "lda");
  // Past the end a read gets nothing, and a longer end of file is filled with zeros.
  EXPECT_TRUE(SetFilePointerEx(file.Get(), 6, nullptr, FILE_BEGIN));
  // Moving to 6 in a 4-byte file is allowed, and reading there succeeds with a count of 0, so the
  // end of the file is not an error.
  EXPECT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);
  // The empty read left the pointer at 6, so the file grows from 4 to 6 bytes.
  EXPECT_TRUE(SetEndOfFile(file.Get()));
  EXPECT_EQ(MachineBytes(on.machine(), kOld), std::string("olda\0\0", 6));

  // Each handle can do what it was opened for, and nothing else.
  UniqueFile reader(CreateFileW(kOld, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  EXPECT_FALSE(WriteFile(reader.Get(), "x", 1, &written));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The count still held 1 from the last good write, so the failed call must have set it to 0.
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(SetEndOfFile(reader.Get()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  UniqueFile writer(CreateFileW(kOld, GENERIC_WRITE, 0, OPEN_EXISTING, 0));
  EXPECT_FALSE(ReadFile(writer.Get(), buffer, 1, &read));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFile(InvalidHandle(), "x", 1, &written));
  EXPECT_EQ(GetLastError(), port::ERROR_INVALID_HANDLE);

  // The fault covers WriteFile only: creating the file works, the write fails, and the file stays
  // behind, empty.
  UniqueFile full(CreateFileW(u"C:\\Data\\full.txt", GENERIC_WRITE, 0, CREATE_NEW, 0));
  EXPECT_FALSE(WriteFile(full.Get(), "x", 1, &written));
  EXPECT_EQ(GetLastError(), win_codes::ERROR_DISK_FULL);
  EXPECT_EQ(MachineBytes(on.machine(), u"C:\\Data\\full.txt"), "");
}

TEST(FileWrites, WrittenFilesAreTheMachinesOwnAndSavedWhileMountedHostFilesStay) {
  fs::path dir = fs::temp_directory_path() / "lodestar_file_writes_test";
  // The folder has a fixed name, and a failed ASSERT_TRUE skips the cleanup at the end, so
  // leftovers from an earlier run are cleared first.
  fs::remove_all(dir);
  fs::create_directories(dir / "store");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the machine is parsed.
  std::ofstream(dir / "store" / "oem4.inf") << "host";
  sim::Machine machine =
      sim::ParseMachine(R"({"mounts": {"C:\\Windows\\Inf": "store"}})", "m.json", dir.string());
  {
    sim::MachineScope scope(machine);
    // The host file is named oem4.inf; the different case still finds it, as the
    // ERROR_ALREADY_EXISTS below confirms.
    UniqueFile mounted(CreateFileW(u"C:\\Windows\\Inf\\OEM4.INF", kReadWrite, 0, OPEN_ALWAYS, 0));
    ASSERT_TRUE(mounted.Valid());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(SetFilePointerEx(mounted.Get(), 0, nullptr, FILE_END));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(mounted.Get(), "+run", 4, &written));
    UniqueFile created(CreateFileW(u"C:\\Windows\\Inf\\new.log", GENERIC_WRITE, 0, CREATE_NEW, 0));
    // Eight bytes: 3 for the UTF-8 byte order mark, 3 for "log" and 2 for the line end. They must
    // arrive unchanged, without any text conversion.
    EXPECT_TRUE(WriteFile(created.Get(), "\xEF\xBB\xBFlog\r\n", 8, &written));

    WIN32_FIND_DATAW data{};
    // A new file in a mounted folder exists only in the machine, yet a search has to find it with
    // its current size while its handle is open.
    UniqueFind find(FindFirstFileW(u"C:\\Windows\\Inf\\new.log", &data));
    ASSERT_TRUE(find.Valid());
    EXPECT_EQ(data.nFileSizeLow, 8u);
  }
  // The write went to the machine's copy; the file on the host must still hold its first content.
  std::ifstream host(dir / "store" / "oem4.inf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(host), {}), "host");
  // The same base folder is passed again because the mount "store" is relative to it. The saved
  // bytes must win over the host file, which would give "host" instead of "host+run".
  sim::Machine again = sim::ParseMachine(sim::SerializeMachine(machine), "m2", dir.string());
  EXPECT_EQ(MachineBytes(again, u"C:\\Windows\\Inf\\oem4.inf"), "host+run");
  EXPECT_EQ(MachineBytes(again, u"C:\\Windows\\Inf\\new.log"), "\xEF\xBB\xBFlog\r\n");
  fs::remove_all(dir);
}

TEST(FileWrites, WindowsFolderNeedsRoomForItsTerminator) {
  // An empty description is enough: the Windows folder has a default.
  OnMachine on("{}");
  char16_t buffer[260] = {};
  // The result counts characters without the terminator on success and with it when the buffer is
  // too small. C:\Windows has 10 characters, so a buffer of 10 gives 11, and one of 11 gives 10.
  EXPECT_EQ(GetSystemWindowsDirectoryW(buffer, 260), 10u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
  EXPECT_EQ(GetSystemWindowsDirectoryW(buffer, 10), 11u);  // too small: the size needed
  EXPECT_EQ(GetSystemWindowsDirectoryW(buffer, 11), 10u);
}

// A symbolic link: opened, it leads to its target unless the link itself is asked for; its own
// attributes show the reparse point; a loop cannot be resolved; a move replaces the link, never
// what it points to.
TEST(FileWrites, LinksAreFollowedUnlessOpenedAsThemselves) {
  // log.txt points into another folder, and loop1 and loop2 point at each other. new.txt is a
  // plain file that is later moved over the link.
  OnMachine on(R"({"files": {
    "C:\\Windows\\log.txt": {"link": "C:\\Users\\notes.txt"},
    "C:\\Users\\notes.txt": {"text": "notes"},
    "C:\\Windows\\loop1": {"link": "C:\\Windows\\loop2"},
    "C:\\Windows\\loop2": {"link": "C:\\Windows\\loop1"},
    "C:\\Windows\\new.txt": {"text": "new"}}})");
  // Opens the path and asks the handle, so the flags decide whether the link or its target is
  // described. It uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a
  // value.
  auto attributesOf = [](const char16_t* path, DWORD flags) {
    UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, flags));
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(file.Valid() && GetFileInformationByHandle(file.Get(), &info)) << GetLastError();
    return std::pair(info.dwFileAttributes, info.nFileSizeLow);
  };
  // Opened the normal way, the link shows its target: the 5 bytes of "notes". Opened as itself,
  // below, it has the reparse attribute and size 0.
  EXPECT_EQ(attributesOf(u"C:\\Windows\\log.txt", FILE_ATTRIBUTE_NORMAL),
            std::pair(FILE_ATTRIBUTE_NORMAL, DWORD{5}));
  EXPECT_EQ(attributesOf(u"C:\\Windows\\log.txt", FILE_FLAG_OPEN_REPARSE_POINT),
            std::pair(FILE_ATTRIBUTE_REPARSE_POINT, DWORD{0}));
  // Asking by path does not follow the link, unlike a normal open.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\log.txt"), FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(CreateFileW(u"C:\\Windows\\loop1", GENERIC_READ, 0, OPEN_EXISTING, 0), InvalidHandle());
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);

  // Without MOVEFILE_REPLACE_EXISTING the link counts as an existing destination. The refused move
  // must leave new.txt in place, since the next call moves it.
  EXPECT_FALSE(MoveFileExW(u"C:\\Windows\\new.txt", u"C:\\Windows\\log.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(u"C:\\Windows\\new.txt", u"C:\\Windows\\log.txt",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(MachineBytes(on.machine(), u"C:\\Windows\\log.txt"), "new");
  EXPECT_EQ(MachineBytes(on.machine(), u"C:\\Users\\notes.txt"), "notes");
  EXPECT_EQ(MachineBytes(on.machine(), u"C:\\Windows\\new.txt"), std::nullopt);
  // The source is gone and the destination exists; the missing source is what gets reported.
  EXPECT_FALSE(MoveFileExW(u"C:\\Windows\\new.txt", u"C:\\Windows\\log.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Saved and read again, a link stays a link.
  const sim::Machine saved = sim::ParseMachine(sim::SerializeMachine(on.machine()), "saved");
  // Compares the whole file table, so the loop and the replaced link are covered as well.
  EXPECT_EQ(saved.files, on.machine().files);
}

// A named mutex another process holds: the name exists, initial ownership is not granted, a
// wait shorter than the holder's time runs out and moves the clock on; then the mutex is the
// run's until it releases it.
TEST(Mutexes, HeldByAnotherProcessUntilItReleasesThem) {
  OnMachine on(R"({"mutexes": {"Global\\run": {"released_after_ms": 5000}}})");
  // The name differs in case from the one in the machine but means the same mutex. The call asks
  // for ownership, and the failed release below proves that it did not get it.
  UniqueKernelObject mutex(CreateMutexW(true, u"global\\RUN"));
  ASSERT_TRUE(mutex.Valid());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(mutex.Get()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(WaitForSingleObject(mutex.Get(), 3000), WAIT_TIMEOUT);
  EXPECT_EQ(on.machine().system.local_time.second, 3);
  // The wait used up 3000 of the 5000 ms, and a machine saved at this point must carry the
  // remaining 2000.
  EXPECT_EQ(
      sim::SerializeMachine(on.machine()).find("\"released_after_ms\": 2000") != std::string::npos,
      true);
  // Only 2000 ms are left, so this wait succeeds before its 3000 run out, and the clock stops at 5
  // seconds, not 6.
  EXPECT_EQ(WaitForSingleObject(mutex.Get(), 3000), WAIT_OBJECT_0);
  EXPECT_EQ(on.machine().system.local_time.second, 5);
  // Once the run has the mutex, the entry for the other process is dropped from the machine.
  EXPECT_TRUE(on.machine().mutexes.empty());
  EXPECT_TRUE(ReleaseMutex(mutex.Get()));
  UniqueKernelObject fresh(CreateMutexW(true, u"Local\\other"));
  // ERROR_SUCCESS is how the caller learns that the name was new; the handle alone does not tell.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(ReleaseMutex(fresh.Get()));  // made by this call: owned from the start
}

}  // namespace
