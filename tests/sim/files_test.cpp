/*
 * Calls the Win32 file functions of the port layer against a simulated machine and checks what
 * they return, which last error they leave and what the machine records. A test first puts a
 * machine in force, through OnMachine with JSON text or through sim::MachineScope, because the
 * file functions take no machine argument. List and ReadAll wrap the search and read loops and
 * hand back the error that ended them. The mount tests build a real folder below the host's
 * temporary folder, map it into the machine and compare both sides.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Returns the matching names in the order the search gives them. A failed FindFirstFileW gives an
// empty list and its own error; a search that ran to its end leaves the error of the last
// FindNextFileW, ERROR_NO_MORE_FILES. The error is read before the handle closes on return.
std::vector<std::string> List(const char16_t* pattern, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW(pattern, &data));
  if (!find.Valid()) {
    if (error) *error = GetLastError();
    return names;
  }
  do {
    names.push_back(text::ToUtf8(data.cFileName));
  } while (FindNextFileW(find.Get(), &data));
  if (error) *error = GetLastError();
  return names;
}

// Opens and reads a whole file; error must not be null. It becomes 0 only once the end is reached,
// so a caller can tell an empty file from a failed open, which returns "" as well. A read that
// fails part way returns the bytes gathered so far.
std::string ReadAll(const char16_t* path, DWORD* error) {
  UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  if (!file.Valid()) {
    *error = GetLastError();
    return "";
  }
  char buffer[64];
  DWORD read = 0;
  std::string out;
  while (true) {
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &read)) {
      *error = GetLastError();
      return out;
    }
    // A successful read of 0 bytes marks the end of the file. The ten bytes of oem10.inf take two
    // turns: one that reads 10, one that reads 0.
    if (read == 0) break;
    out.append(buffer, read);
  }
  *error = 0;
  return out;
}

// The entries are out of order and in mixed case, so a listing cannot just repeat them. The folder
// sub exists only through oem9.inf, while Empty needs an entry of its own. The fault pattern
// oem1.inf does not touch oem10.inf, where a 0 follows the 1.
constexpr const char* kFiles = R"({"files": {
  "C:\\Windows\\Inf\\oem10.inf": {"text": "0123456789"},
  "C:\\Windows\\Inf\\OEM2.INF": {"text": ""},
  "C:\\Windows\\Inf\\oem1.inf": {"text": ""},
  "C:\\Windows\\Inf\\oem_b.inf": {"text": ""},
  "C:\\Windows\\Inf\\oem1.PNF": {"text": ""},
  "C:\\Windows\\Inf\\sub\\oem9.inf": {"text": ""},
  "C:\\Empty": {"directory": true}
}, "faults": [{"call": "ReadFile", "match": "oem1.inf", "error": 23},
              {"call": "CreateFileW", "match": "OEM2", "error": 32}]})";

TEST(Files, AttributesOfFilesFoldersAndMissingPaths) {
  OnMachine on(kFiles);
  EXPECT_EQ(GetFileAttributesW(u"c:\\windows\\inf\\OEM10.INF"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\Inf\\sub"), FILE_ATTRIBUTE_DIRECTORY);  // implicit
  EXPECT_EQ(GetFileAttributesW(u"C:\\Empty\\"), FILE_ATTRIBUTE_DIRECTORY);
  // Both paths lack the file; the error depends on the folder. Inf exists, so only the file is
  // missing, while Nowhere does not, so the path is.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\Inf\\oem3.inf"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Nowhere\\oem3.inf"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, PathsLoseTrailingPeriodsAsWin32NormalisesThem) {
  OnMachine on(kFiles);
  // Each part of a path loses its trailing periods, not just the last one, and a mixed tail such
  // as ". . " goes as a whole.
  const struct {
    const char16_t* path;
    DWORD attributes;
  } cases[] = {
      {u"C:\\Windows\\Inf\\oem10.inf.", FILE_ATTRIBUTE_NORMAL},
      {u"C:\\Windows\\Inf\\oem10.inf. . ", FILE_ATTRIBUTE_NORMAL},
      {u"C:\\Windows.\\Inf.\\oem10.inf", FILE_ATTRIBUTE_NORMAL},
      {u"C:\\Windows\\Inf.", FILE_ATTRIBUTE_DIRECTORY},
      // A \\?\ path is taken as written.
      {u"\\\\?\\C:\\Windows\\Inf\\oem10.inf.", INVALID_FILE_ATTRIBUTES},
      {u"\\\\?\\C:\\Windows\\Inf\\oem10.inf", FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.path));
    EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
  }
}

// Compared in upper case, OEM1.INF comes before OEM10.INF because '.' (0x2E) is below '0' (0x30),
// and OEM2.INF comes after both.
TEST(Files, ListingFollowsNtfsOrderAndWildcards) {
  OnMachine on(kFiles);
  DWORD error = 0;
  // '_' (0x5F) sorts after digits and letters compare as upper case.
  EXPECT_EQ(List(u"C:\\Windows\\Inf\\oem*.inf", &error),
            (std::vector<std::string>{"oem1.inf", "oem10.inf", "OEM2.INF", "oem_b.inf"}));
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  // The question mark takes one character here, so oem10 and oem_b, with two after oem, stay out.
  EXPECT_EQ(List(u"C:\\Windows\\Inf\\oem?.*"),
            (std::vector<std::string>{"oem1.inf", "oem1.PNF", "OEM2.INF"}));
  EXPECT_EQ(List(u"C:\\Windows\\Inf\\*"),
            (std::vector<std::string>{".", "..", "oem1.inf", "oem1.PNF", "oem10.inf", "OEM2.INF",
                                      "oem_b.inf", "sub"}));
  List(u"C:\\Windows\\Inf\\*.sys", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  List(u"C:\\Nowhere\\*.inf", &error);
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW(u"C:\\Windows\\Inf\\oem10.inf", &data));
  ASSERT_TRUE(find.Valid());
  EXPECT_EQ(data.nFileSizeLow, 10u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
}

TEST(Files, ReadingDeletingAndFaults) {
  OnMachine on(kFiles);
  DWORD error = 0;
  EXPECT_EQ(ReadAll(u"C:\\Windows\\Inf\\oem10.inf", &error), "0123456789");
  EXPECT_EQ(error, 0u);
  // The open succeeds and the first ReadFile fails, so this takes the error exit inside the loop
  // of ReadAll; OEM2.INF below fails at the open.
  ReadAll(u"C:\\Windows\\Inf\\oem1.inf", &error);
  EXPECT_EQ(error, win_codes::ERROR_CRC);  // ReadFile fault
  ReadAll(u"C:\\Windows\\Inf\\OEM2.INF", &error);
  EXPECT_EQ(error, ERROR_SHARING_VIOLATION);  // CreateFileW fault
  ReadAll(u"C:\\Windows\\Inf", &error);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  ReadAll(u"C:\\Windows\\Inf\\none.inf", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(DeleteFileW(u"C:\\windows\\inf\\oem10.inf"));
  EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\Inf\\oem10.inf"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The journal holds the path as the caller spelled it, and the second, failed delete adds no
  // entry.
  EXPECT_EQ(on.machine().journal.deleted_files,
            std::vector<std::u16string>{u"C:\\windows\\inf\\oem10.inf"});
}

TEST(Files, MountShowsHostFilesReadsThemLateAndNeverChangesTheHost) {
  fs::path dir = fs::temp_directory_path() / ("lodestar_mount_test." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "store");
  std::ofstream(dir / "store" / "oem4.inf") << "first";
  std::ofstream(dir / "store" / "Oem3.inf") << "three";
  // The relative folder store is resolved against the third argument. The machine is declared
  // before the scope and so outlives it; later checks read the same object the calls have changed.
  sim::Machine machine = sim::ParseMachine(
      R"({"mounts": {"C:\\Windows\\Inf": "store"},
          "files": {"C:\\Windows\\Inf\\oem5.inf": {"text": "own"}}})",
      "m.json", dir.string());
  sim::MachineScope scope(machine);
  EXPECT_EQ(List(u"C:\\Windows\\Inf\\oem*.inf"),
            (std::vector<std::string>{"Oem3.inf", "oem4.inf", "oem5.inf"}));
  std::ofstream(dir / "store" / "oem4.inf") << "changed";  // read when the run reads it
  DWORD error = 0;
  EXPECT_EQ(ReadAll(u"C:\\WINDOWS\\INF\\OEM4.INF", &error), "changed");

  EXPECT_TRUE(DeleteFileW(u"C:\\Windows\\Inf\\oem3.inf"));
  EXPECT_TRUE(fs::exists(dir / "store" / "Oem3.inf"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\Inf\\oem3.inf"), INVALID_FILE_ATTRIBUTES);
  // The deletion is kept as a name on the mount, in the spelling of the call (oem3.inf, not the
  // host's Oem3.inf). That hides the file without touching the disk.
  EXPECT_EQ(machine.mounts[0].deleted_names, std::vector<std::u16string>{u"oem3.inf"});
  // Saved and read again, the deletion and the machine's own file stay.
  sim::Machine again = sim::ParseMachine(sim::SerializeMachine(machine), "m2", dir.string());
  EXPECT_EQ(again.mounts, machine.mounts);
  EXPECT_EQ(again.files, machine.files);
  // Saved into another folder, the mount still names the same host folder.
  fs::create_directories(dir / "elsewhere");
  sim::WriteMachineFile(machine, (dir / "elsewhere" / "saved.json").string());
  sim::Machine moved = sim::ReadMachineFile((dir / "elsewhere" / "saved.json").string());
  // canonical resolves both spellings to one path and needs the folder to exist, so this stays
  // ahead of remove_all.
  EXPECT_EQ(fs::canonical(moved.mounts[0].host_folder), fs::canonical(dir / "store"));
  fs::remove_all(dir);
}

TEST(Files, MountsShowOnlyRegularFilesAndFolders) {
  fs::path dir =
      fs::temp_directory_path() / ("lodestar_mount_special_test." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "store" / "sub");
  std::ofstream(dir / "store" / "oem3.inf") << "three";
  ASSERT_EQ(mkfifo((dir / "store" / "oem1.inf").c_str(), 0600), 0);  // a read would block
  fs::create_symlink("/dev/zero", dir / "store" / "oem2.inf");       // a read would never end
  fs::create_symlink(dir / "missing", dir / "store" / "oem4.inf");
  fs::create_symlink(dir / "store" / "oem3.inf", dir / "store" / "oem5.inf");
  sim::Machine machine =
      sim::ParseMachine(R"({"mounts": {"C:\\Windows\\Inf": "store"}})", "m.json", dir.string());
  sim::MachineScope scope(machine);
  EXPECT_EQ(List(u"C:\\Windows\\Inf\\*"),
            (std::vector<std::string>{".", "..", "oem3.inf", "oem5.inf", "sub"}));
  DWORD error = 0;
  ReadAll(u"C:\\Windows\\Inf\\oem1.inf", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  ReadAll(u"C:\\Windows\\Inf\\oem2.inf", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadAll(u"C:\\Windows\\Inf\\OEM5.INF", &error), "three");
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\Inf\\oem3.PNF"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  fs::remove_all(dir);
}

// A mounted file is opened once for a search, a read and a parse in turn: each still sees its own
// file, also when two handles hold the same file or another file comes between.
TEST(Files, SearchesReadsAndParsesOfMountedFilesSeeTheirOwnFile) {
  fs::path dir = fs::temp_directory_path() / ("lodestar_mount_reuse." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "store");
  const std::string inf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n";
  std::ofstream(dir / "store" / "oem1.inf") << inf;
  std::ofstream(dir / "store" / "oem2.inf") << "second file";
  sim::Machine machine =
      sim::ParseMachine(R"({"mounts": {"C:\\Windows\\Inf": "store"}})", "m.json", dir.string());
  sim::MachineScope scope(machine);
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW(u"C:\\Windows\\Inf\\oem*.inf", &data));
  ASSERT_TRUE(find.Valid());
  EXPECT_EQ(data.nFileSizeLow, inf.size());
  DWORD error = 0;
  EXPECT_EQ(ReadAll(u"C:\\Windows\\Inf\\oem1.inf", &error), inf);
  UniqueInf parsed(
      SetupOpenInfFileW(u"C:\\Windows\\Inf\\OEM1.INF", u"Net", INF_STYLE_WIN4, nullptr));
  EXPECT_TRUE(parsed.Valid());
  // The search was opened before the read and the parse of oem1.inf and must still go on to
  // oem2.inf, whose text is 11 bytes long.
  ASSERT_TRUE(FindNextFileW(find.Get(), &data));
  EXPECT_EQ(data.nFileSizeLow, 11u);
  UniqueFile first(
      CreateFileW(u"C:\\Windows\\Inf\\oem2.inf", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  UniqueFile second(
      CreateFileW(u"C:\\Windows\\Inf\\oem2.inf", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  ASSERT_TRUE(first.Valid() && second.Valid());
  // Closing one handle must leave the other on the same file usable, with its size and its own
  // read position at the start.
  first.Reset();
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(second.Get(), &info));
  EXPECT_EQ(info.nFileSizeLow, 11u);
  char buffer[32] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(second.Get(), buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "second file");
  EXPECT_EQ(ReadAll(u"C:\\Windows\\Inf\\oem1.inf", &error), inf);
  fs::remove_all(dir);
}

TEST(Files, FoldersComeAndGoWithTheFilesInThem) {
  OnMachine on(R"({"files": {"C:\\A\\sub\\x.inf": {"text": "x"}, "C:\\A\\y.inf": {"text": ""}}})");
  EXPECT_EQ(List(u"C:\\A\\*"), (std::vector<std::string>{".", "..", "sub", "y.inf"}));
  EXPECT_TRUE(DeleteFileW(u"C:\\a\\SUB\\x.inf"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\A\\sub"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(List(u"C:\\A\\*"), (std::vector<std::string>{".", "..", "y.inf"}));
  // y.inf is the last file below C:\A, so the folder A goes too and the error for A\sub changes to
  // a missing path.
  EXPECT_TRUE(DeleteFileW(u"C:\\A\\y.inf"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\A\\sub"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A file the test adds between calls is there at the next one.
  on.machine().files.emplace_back(u"C:\\A\\sub\\z.inf", sim::File{});
  EXPECT_EQ(List(u"C:\\A\\*"), (std::vector<std::string>{".", "..", "sub"}));
  EXPECT_EQ(List(u"C:\\A\\SUB\\*.inf"), std::vector<std::string>{"z.inf"});
}

}  // namespace
