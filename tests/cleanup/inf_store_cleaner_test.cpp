#include "cleanup/inf_store_cleaner.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "cleanup/cleaner_mode.h"
#include "diagnostics/diagnostics.h"
#include "platform/port.h"
#include "platform/sim/machine.h"
#include "support/encodings.h"
#include "support/faults.h"
#include "support/machine_files.h"
#include "support/nth_calls.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

// Builds an INF from ASCII characters, so its bytes read as 8-bit text until a caller converts
// them to UTF-16. The hardware IDs go in unquoted after a comma, which lets one argument carry
// several: "A,B" becomes two fields of the same device line. The Signature line is required,
// because without it opening the INF fails before the class can be looked up.
std::string Inf(const std::string& deviceClass, const std::string& hardwareIds) {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=" + deviceClass +
         "\r\nProvider=%Mfg%\r\n\r\n[Devices.NTamd64]\r\n%Dev%=Dev_Inst," + hardwareIds +
         "\r\n\r\n[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n";
}

// The machine most tests start from. The fixed local time gives the run's banners their
// 09:30:05.042, and the tool entries let pnputil.exe and cmd.exe be started as processes. The
// second service has just one of the two power values, so a run also meets an existing key with a
// value missing.
sim::Machine CleanerMachine() {
  sim::Machine machine = MachineFromJson(R"json({
    "system": { "local_time": "2026-12-15T09:30:05.042" },
    "registry": {
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser": {
        "VXDriverSelectiveSuspendIdleTime": 10, "VXDriverWaitWakeEnabled": 1 },
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbnet": { "VXDriverWaitWakeEnabled": 1 }
    },
    "files": { "C:\\Windows\\system32\\pnputil.exe": { "tool": "pnputil" },
               "C:\\Windows\\system32\\cmd.exe": { "tool": "cmd" } }
  })json");
  return machine;
}

// Compares the stored name exactly, including case, so callers must spell a path as they added it.
// The simulated file calls are more lenient: deleting c:\windows\inf\oem1.inf removes the entry
// stored as C:\Windows\Inf\oem1.inf.
bool HasFile(const sim::Machine& machine, std::u16string_view path) {
  for (const auto& [name, file] : machine.files) {
    if (name == path) return true;
  }
  return false;
}

class InfStoreCleanerTest : public FreshProcessTest {
 protected:
  // Runs `step` on the machine with the cleaner's file buffer in place, as a cleaner run has it.
  std::string Run(sim::Machine& machine, const std::function<void()>& step) {
    sim::MachineScope scope(machine);
    OutputCapture output;
    JournalNotesScope notes;
    gFileDataRaw = port::AllocateMemory(kFileDataSize);
    step();
    gFileDataRaw.reset();
    return output.StandardOutput();
  }
};

struct ClassifyCase {
  const char* name;
  std::string bytes;
  std::string output;
  bool result;          // 1: removable and of a class of interest
  std::string verdict;  // what the cleaner tells the journal
};

TEST_F(InfStoreCleanerTest, ClassifiesInfFilesInPreview) {
  const std::string kPath = "C:\\Windows\\Inf\\oem1.inf";
  const std::string kCandidate = "(A) Candidate but not to be removed: <" + kPath + ">\n";
  const std::string kRemoveA = "(A) C:\\Windows\\system32\\pnputil.exe -f -d oem1.inf\n";
  const std::string kRemoveW = "(W) C:\\Windows\\system32\\pnputil.exe -f -d oem1.inf\n";
  const std::string kModemInf = Inf("Modem", "USB\\VID_3E8A&PID_90B1");  // removable
  // clang-format off
  const ClassifyCase cases[] = {
      // name                                                        bytes; output, result, verdict
      {"empty file",                                                 "", "", 0, "no_vendor"},
      {"UTF-8 byte-order mark reads as UTF-16",                      "\xEF\xBB\xBF" + kModemInf, "", 0, "no_vendor"},
      {"UTF-16 without byte-order mark ends at its first zero byte", Utf16LeBytes(kModemInf, ByteOrderMark::kWithout), "", 0, "no_vendor"},
      {"first byte 0x7F reads as 8-bit",                             "\x7F\r\n" + kModemInf, kRemoveA, 1, "preview"},
      {"second byte 0x7F reads as 8-bit",                            ";\x7F\r\n" + kModemInf, kRemoveA, 1, "preview"},
      {"first byte 0x80 reads as UTF-16",                            "\x80;\r\n" + kModemInf, "", 0, "no_vendor"},
      {"second byte 0x80 reads as UTF-16",                           ";\x80\r\n" + kModemInf, "", 0, "no_vendor"},
      {"UTF-16 removable",                                           Utf16LeBytes(kModemInf, ByteOrderMark::kWith), kRemoveW, 1, "preview"},
      {"odd-length UTF-16 removable",                                Utf16LeBytes(Inf("Ports", "USB\\VID_3E8A&PID_9003"), ByteOrderMark::kWith) + "\x41", kRemoveW, 1, "preview"},
      {"primary vendor without a removable product",                 Inf("Modem", "USB\\VID_3E8A&PID_9000"), kCandidate, 0, "other_product"},
      {"both vendors: the primary rule alone",                       Inf("Modem", "USB\\VID_3E8A&PID_9000,USB\\VID_6B1D&PID_1001"), kCandidate, 0, "other_product"},
      {"product ID of another hardware ID counts",                   Inf("Net", "USB\\VID_3E8A&PID_7000,USB\\VID_1111&PID_90B2"), kRemoveA, 1, "preview"},
      {"partner vendor removable",                                   Inf("Ports", "USB\\VID_6B1D&PID_1002"), "(A) match halvora inf to be removed\n" + kRemoveA, 1, "preview"},
      {"partner vendor without a removable product",                 Inf("Ports", "USB\\VID_6B1D&PID_1006"), kCandidate, 0, "other_product"},
      {"vendor text is case-sensitive",                              Inf("Modem", "usb\\vid_3e8a&pid_90b1"), "", 0, "no_vendor"},
      {"class of no interest",                                       Inf("Bluetooth", "USB\\VID_3E8A&PID_90B1"), "", 0, "other_class"},
      {"class keyword as part of a class",                           Inf("NetService", "USB\\VID_3E8A&PID_90B1"), kRemoveA, 1, "preview"},
      {"class keyword is case-sensitive",                            Inf("usb", "USB\\VID_3E8A&PID_90B1"), "", 0, "other_class"},
      {"no signature",                                               "[Version]\r\nClass=Modem\r\n[M]\r\nx=USB\\VID_3E8A&PID_90B1\r\n", "Error: SetupOpenInfFile <" + kPath + "> 0xE0000100\n", 0, "class_unreadable"},
      {"no class line",                                              "[Version]\r\nSignature=\"$Windows NT$\"\r\n[M]\r\nx=USB\\VID_3E8A&PID_90B1\r\n", "Error: SetFindFirstLine <" + kPath + "> 0xE0000102\n", 0, "class_unreadable"},
      {"class text needs more than half the line buffer",            Inf("Modem" + std::string(1100, 'x'), "USB\\VID_3E8A&PID_90B1"), "DeviceMatch: line too long (1106B/2048B)\n", 0, "class_unreadable"},
      {"class text longer than the line buffer",                     Inf("Modem" + std::string(2100, 'x'), "USB\\VID_3E8A&PID_90B1"), "Error: SetupGetLineText <" + kPath + "> 0x7A\n", 0, "class_unreadable"},
  };
  // clang-format on
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine = CleanerMachine();
    machine.files.emplace_back(u"C:\\Windows\\Inf\\oem1.inf", FileOf(c.bytes));
    bool result = !c.result;
    EXPECT_EQ(Run(machine,
                  [&] {
                    result = CheckInfFile(u"C:\\Windows\\Inf\\oem1.inf", u"oem1.inf",
                                          static_cast<port::DWORD>(c.bytes.size()));
                  }),
              c.output);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(machine.journal.processes.empty());
    EXPECT_TRUE(machine.journal.deleted_files.empty());
    ASSERT_EQ(machine.journal.inf_files.size(), 1u);
    EXPECT_EQ(machine.journal.inf_files[0].verdict, c.verdict);
    EXPECT_FALSE(machine.journal.inf_files[0].deleted);
  }
}

// The class check alone: true for a class the cleaner removes, false for another class or a
// Class line that cannot be read; the class text is handed back whenever it was read.
TEST_F(InfStoreCleanerTest, DeviceMatchTellsAClassOfInterest) {
  struct Case {
    std::string bytes;
    bool match;
    std::optional<std::u16string> classText;
    std::string output;
  };
  const Case cases[] = {
      {Inf("Ports", "USB\\VID_3E8A&PID_90B1"), true, u"Ports", ""},
      {Inf("Bluetooth", "USB\\VID_3E8A&PID_90B1"), false, u"Bluetooth", ""},
      {"[Version]\r\nSignature=\"$Windows NT$\"\r\n", false, std::nullopt,
       "Error: SetFindFirstLine <C:\\Windows\\Inf\\oem1.inf> 0xE0000102\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    sim::Machine machine = CleanerMachine();
    machine.files.emplace_back(u"C:\\Windows\\Inf\\oem1.inf", FileOf(c.bytes));
    bool match = !c.match;
    std::optional<std::u16string> classText = u"not read";
    EXPECT_EQ(Run(machine, [&] { match = DeviceMatch(u"C:\\Windows\\Inf\\oem1.inf", &classText); }),
              c.output);
    EXPECT_EQ(match, c.match);
    EXPECT_EQ(classText, c.classText);
    // Without a place for the text the answer is the same.
    bool plain = !c.match;
    Run(machine, [&] { plain = DeviceMatch(u"C:\\Windows\\Inf\\oem1.inf"); });
    EXPECT_EQ(plain, c.match);
  }
}

TEST_F(InfStoreCleanerTest, FileThatCannotBeOpenedOrReadStays) {
  struct Case {
    const char* call;
    std::string output;
  } cases[] = {
      {"CreateFileW", "Error: SetupOpenInfFile <C:\\Windows\\Inf\\oem1.inf> 0x20\n"},
      {"ReadFile",
       "Error: Failed to read <C:\\Windows\\Inf\\oem1.inf>\n"
       "Error: ReadFile( C:\\Windows\\Inf\\oem1.inf ) failure [0x00000020]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    sim::Machine machine = CleanerMachine();
    machine.files.emplace_back(u"C:\\Windows\\Inf\\oem1.inf",
                               FileOf(Inf("Modem", "USB\\VID_3E8A&PID_90B1")));
    machine.faults.push_back(CallFault(c.call, port::ERROR_SHARING_VIOLATION, u"oem1"));
    StartFreshProcess();
    gCleanerMode = kCleanerModeRemoval;
    EXPECT_EQ(Run(machine, [] { ScanInfFolder(); }),
              "\n   INF Scan Path: <C:\\Windows\\Inf>\n" + c.output);
    EXPECT_TRUE(machine.journal.processes.empty());
    EXPECT_EQ(gInfFileCount, 1);
    ASSERT_EQ(machine.journal.inf_files.size(), 1u);
    EXPECT_EQ(machine.journal.inf_files[0].verdict, "unreadable");
    EXPECT_EQ(machine.journal.inf_files[0].step, "inf_pass");
    EXPECT_EQ(diag::FailedSteps(), 1);  // it may be a stale copy
    bool result = true;
    Run(machine, [&] { result = CheckInfFile(u"C:\\Windows\\Inf\\oem1.inf", u"oem1.inf", 100); });
    EXPECT_FALSE(result);
  }
}

// A file Windows will not open for its class (in use, no rights) has no content error: it stays,
// as it may be a stale copy, and the pass fails.
TEST_F(InfStoreCleanerTest, AFileWindowsWillNotOpenForItsClassFailsThePass) {
  auto machineWithOneInf = [] {
    sim::Machine machine = CleanerMachine();
    machine.files.emplace_back(u"C:\\Windows\\Inf\\oem1.inf",
                               FileOf(Inf("Modem", "USB\\VID_3E8A&PID_90B1")));
    return machine;
  };
  auto scan = [&](sim::Machine& machine) {
    StartFreshProcess();
    gCleanerMode = kCleanerModeRemoval;
    return Run(machine, [] { ScanInfFolder(); });
  };
  sim::Machine faultFree = machineWithOneInf();
  const std::vector<uint64_t> opens =
      NumbersOf(ObserveCalls([&] { scan(faultFree); }), "SetupOpenInfFileW");
  ASSERT_EQ(opens.size(), 1u);

  sim::Machine machine = machineWithOneInf();
  machine.faults.push_back(NthCallFault(opens[0], port::ERROR_SHARING_VIOLATION));
  EXPECT_EQ(scan(machine),
            "\n   INF Scan Path: <C:\\Windows\\Inf>\n"
            "Error: SetupOpenInfFile <C:\\Windows\\Inf\\oem1.inf> 0x20\n");
  EXPECT_TRUE(machine.journal.processes.empty());
  ASSERT_EQ(machine.journal.inf_files.size(), 1u);
  EXPECT_EQ(machine.journal.inf_files[0].verdict, "class_unreadable");
  EXPECT_EQ(diag::FailedSteps(), 1);
}

TEST_F(InfStoreCleanerTest, ScanWalksOemInfFilesInFolderOrderAndJudgesTheFirstMegabyteOnly) {
  sim::Machine machine = CleanerMachine();
  // Vendor and class match but the product is not removable, so each visit prints a line and
  // deletes nothing. That makes the output a record of the order in which files were visited.
  const std::string candidate = Inf("Modem", "USB\\VID_3E8A&PID_9000");
  // A removable product named only after the first 1,048,574 bytes does not count.
  std::string large =
      candidate + ";" + std::string(kInfReadCap, 'x') + "\r\n" + "USB\\VID_3E8A&PID_90B1\r\n";
  // Added out of order on purpose; the scan reports them by name regardless of case. OEM1.INF
  // comes first because '.' sorts before '0', and oem10.inf precedes oem2.inf because names are
  // compared as text, not by number. machine.inf lacks the oem prefix and the last entry is a
  // folder, so neither is looked at.
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem10.inf", FileOf(candidate));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem2.inf", FileOf(large));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\OEM1.INF", FileOf(candidate));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\machine.inf", FileOf(candidate));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem5.inf", FolderFile());

  EXPECT_EQ(Run(machine, [] { ScanInfFolder(); }),
            "\n   INF Scan Path: <C:\\Windows\\Inf>\n"
            "(A) Candidate but not to be removed: <C:\\Windows\\Inf\\OEM1.INF>\n"
            "(A) Candidate but not to be removed: <C:\\Windows\\Inf\\oem10.inf>\n"
            "(A) Candidate but not to be removed: <C:\\Windows\\Inf\\oem2.inf>\n");
  // Stands for OEM1.INF, oem10.inf and oem2.inf; skipped entries do not count.
  EXPECT_EQ(gInfFileCount, 3);
}

// The pass reads every file into the same buffer: a short file is judged by its own bytes, not
// by what a longer file read before it left behind them.
TEST_F(InfStoreCleanerTest, AShortFileIsJudgedByItsOwnBytesNotByTheLongerOneBefore) {
  // The second file is 11 characters long, so after it is read the buffer could still hold the
  // vendor and product text of the first one further on. If the search ran past the file's own
  // length, oem2.inf would be taken for removable and a second pnputil line would appear. Both
  // files of a case share an encoding, so such leftovers would be legible to the search.
  const std::string removable = Inf("Modem", "USB\\VID_3E8A&PID_90B1");
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    std::string output;
  };
  const Case cases[] = {
      {"8-bit", removable, "[Version]\r\n",
       "(A) C:\\Windows\\system32\\pnputil.exe -f -d oem1.inf\n"},
      {"UTF-16", Utf16LeBytes(removable, ByteOrderMark::kWith),
       Utf16LeBytes("[Version]\r\n", ByteOrderMark::kWith),
       "(W) C:\\Windows\\system32\\pnputil.exe -f -d oem1.inf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine = CleanerMachine();
    machine.files.emplace_back(u"C:\\Windows\\Inf\\oem1.inf", FileOf(c.first));
    machine.files.emplace_back(u"C:\\Windows\\Inf\\oem2.inf", FileOf(c.second));
    gCleanerMode = kCleanerModePreview;
    EXPECT_EQ(Run(machine, [] { ScanInfFolder(); }),
              "\n   INF Scan Path: <C:\\Windows\\Inf>\n" + c.output);
    ASSERT_EQ(machine.journal.inf_files.size(), 2u);
    EXPECT_EQ(machine.journal.inf_files[1].verdict, "no_vendor");
  }
}

TEST_F(InfStoreCleanerTest, NameTooLongForThePathOrCommandLineIsSkippedNeverCut) {
  sim::Machine machine = CleanerMachine();
  const std::string removable = Inf("Ports", "USB\\VID_3E8A&PID_90B1");
  // 262 characters as a full path: cut to 259 it would name oem<...>x.i, another file.
  const std::u16string pathTooLong = u"oem" + std::u16string(240, u'x') + u".inf";
  // The path fits, the pnputil command line (38 characters more than the name) does not: cut, it
  // would delete the package of another INF.
  const std::u16string commandTooLong = u"oem" + std::u16string(220, u'1') + u".inf";
  // The limits, traced: the folder prefix has 15 characters. The first name has 247, giving a path
  // of 262. The second has 227, so its path of 242 fits, but its command line needs 38 + 227 =
  // 265.
  machine.files.emplace_back(u"C:\\Windows\\Inf\\" + pathTooLong, FileOf(removable));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\" + commandTooLong, FileOf(removable));
  // Removal mode, so that a shortened name would show up as a started process or a deleted file
  // and not merely as a different line of text.
  gCleanerMode = kCleanerModeRemoval;

  // The errors appear in name order, not in the order the files were added: after "oem", '1' sorts
  // before 'x'.
  EXPECT_EQ(Run(machine, [] { ScanInfFolder(); }),
            "\n   INF Scan Path: <C:\\Windows\\Inf>\n"
            "Error: INF name too long, skipped <" +
                text::ToUtf8(commandTooLong) +
                ">\n"
                "Error: INF name too long, skipped <" +
                text::ToUtf8(pathTooLong) + ">\n");
  EXPECT_EQ(gInfFileCount, 1);  // only the name whose path fits was opened
  EXPECT_TRUE(machine.journal.processes.empty());
  EXPECT_TRUE(machine.journal.deleted_files.empty());
}

// One call of DeleteOemInf and its traces: the printed text, the command lines started, in order,
// and which of the three planted files are gone afterwards.
struct DeleteCase {
  const char* name;
  uint32_t windowsMajor;
  int32_t mode;
  bool pnputilPresent;
  std::u16string fileName;
  std::string output;
  std::vector<std::u16string> processes;
  std::vector<std::u16string> gone;  // of oem1.inf, oem1.PNF, oem1.inf.inf
};

// From Windows 6 on the work goes to pnputil. Before that the INF and its PNF are deleted
// directly, and del is the fallback when deleting the INF fails. Preview prints the command
// instead; for Windows 5 that is the del line, although removal tries the direct deletion first.
TEST_F(InfStoreCleanerTest, DeletesOemInfByWindowsVersionAndMode) {
  const std::u16string pnputil = u"C:\\Windows\\system32\\pnputil.exe -f -d ";
  // del is run by the interpreter from the system folder, the pattern quoted.
  const std::u16string del = u"C:\\Windows\\system32\\cmd.exe /c del ";
  constexpr int32_t kRemoval = kCleanerModeRemoval, kPreview = kCleanerModePreview;
  // clang-format off
  const DeleteCase cases[] = {
      // name, Windows major (pnputil from 6 on), mode, pnputil.exe there, file; output, started, gone
      {"pnputil, removal",            10, kRemoval, true,  u"oem1.inf",     "\nDeleting oem1.inf ...\n", {pnputil + u"oem1.inf"}, {u"oem1.inf", u"oem1.PNF"}},
      {"pnputil, preview",            6,  kPreview, true,  u"oem1.inf",     "(A) C:\\Windows\\system32\\pnputil.exe -f -d oem1.inf\n", {}, {}},
      {"pnputil cannot start",        10, kRemoval, false, u"oem1.inf",     "\nDeleting oem1.inf ...\nError: CreateProcess failure 0x2\n", {}, {}},
      {"Windows 5, removal",          5,  kRemoval, true,  u"oem1.inf",     "Deleting <c:\\windows\\inf\\oem1.inf>...\nDeleting <c:\\windows\\inf\\oem1.PNF>...\n", {}, {u"oem1.inf", u"oem1.PNF"}},
      {"Windows 5, preview",          5,  kPreview, true,  u"oem7.inf",     "(A) del c:\\windows\\inf\\oem7.*\n", {}, {}},
      // del's oem1.* would also take the unrelated oem1.inf.inf.
      {"del would take another file", 5,  kPreview, true,  u"oem1.inf",     "Error: del would delete other files too, skipped <oem1.inf>\n", {}, {}},
      {"deletion fails, del runs",    5,  kRemoval, true,  u"oem7.inf",     "Deleting <c:\\windows\\inf\\oem7.inf>...\n   Deletion failure 0x2\n\nDeleting oem7.inf ...\n", {del + u"\"c:\\windows\\inf\\oem7.*\""}, {}},
      // The suffix is what is replaced, so the base never names another INF.
      {".inf inside the name",        5,  kRemoval, true,  u"oem1.inf.inf", "Deleting <c:\\windows\\inf\\oem1.inf.inf>...\nDeleting <c:\\windows\\inf\\oem1.inf.PNF>...\n", {}, {u"oem1.inf.inf"}},
      // A name that does not end in .inf is handed to del whole.
      {"no .inf suffix",              5,  kPreview, true,  u"oem1.infx",    "Error: failed to change file suffix\n(A) del c:\\windows\\inf\\oem1.infx\n", {}, {}},
  };
  // clang-format on
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine = CleanerMachine();
    machine.system.windows_major = c.windowsMajor;
    // Replaces the whole file list, taking pnputil.exe away so that starting it fails with 0x2,
    // file not found. This has to happen before the oem1 files are added, or they would be dropped
    // too.
    if (!c.pnputilPresent) machine.files = {{u"C:\\Windows\\system32\\kernel32.dll", FileOf("MZ")}};
    // oem7.inf is deliberately not among them. The case that names it in removal mode gets 0x2
    // from the direct deletion and so reaches the fallback on del.
    for (const char16_t* name : {u"C:\\Windows\\Inf\\oem1.inf", u"C:\\Windows\\Inf\\oem1.PNF",
                                 u"C:\\Windows\\Inf\\oem1.inf.inf"})
      machine.files.emplace_back(name, FileOf("x"));
    gCleanerMode = c.mode;
    EXPECT_EQ(
        Run(machine, [&] { DeleteOemInf(u"C:\\Windows\\Inf\\" + c.fileName, c.fileName, "A"); }),
        c.output);
    std::vector<std::u16string> started;
    for (const sim::ProcessRecord& p : machine.journal.processes) {
      started.push_back(p.command_line);
      EXPECT_TRUE(p.waited);  // before anything else changes
    }
    EXPECT_EQ(started, c.processes);
    for (const char16_t* name : {u"oem1.inf", u"oem1.PNF", u"oem1.inf.inf"}) {
      // The check works in both directions: a listed file must be gone and an unlisted one must
      // still be there. This is how oem1.inf.inf is shown to survive the removal of oem1.inf.
      const bool expectGone = std::find(c.gone.begin(), c.gone.end(), name) != c.gone.end();
      EXPECT_EQ(HasFile(machine, u"C:\\Windows\\Inf\\" + std::u16string(name)), !expectGone)
          << text::ToUtf8(name);
    }
  }
}

// A qualifying INF whose name holds a blank: pnputil would read "-f -d oem3.inf x.inf" as the
// package oem3.inf, an unrelated printer driver. The name is skipped; both printer files stay.
TEST_F(InfStoreCleanerTest, NameThatPnputilWouldReadAsAnotherPackageIsSkipped) {
  sim::Machine machine = CleanerMachine();
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem3.inf",
                             FileOf(Inf("Printer", "USBPRINT\\MakerPrinter0A1B")));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem3.PNF", FileOf("PNF"));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem3.inf x.inf",
                             FileOf(Inf("Modem", "USB\\VID_3E8A&PID_90B1&MI_01")));
  // One machine serves both modes, since neither may change it. Its journal keeps growing over the
  // rounds, which is why the verdict is taken from the last record and not the first.
  for (int32_t mode : {kCleanerModeRemoval, kCleanerModePreview}) {
    SCOPED_TRACE(mode);
    gCleanerMode = mode;
    EXPECT_EQ(Run(machine, [] { ScanInfFolder(); }),
              "\n   INF Scan Path: <C:\\Windows\\Inf>\n"
              "Error: INF name unsafe on a command line, skipped <oem3.inf x.inf>\n");
    EXPECT_TRUE(machine.journal.processes.empty());
    EXPECT_TRUE(machine.journal.deleted_files.empty());
    ASSERT_FALSE(machine.journal.inf_files.empty());
    EXPECT_EQ(machine.journal.inf_files.back().verdict, "unsafe_name");
  }
  EXPECT_TRUE(HasFile(machine, u"C:\\Windows\\Inf\\oem3.inf"));
  EXPECT_TRUE(HasFile(machine, u"C:\\Windows\\Inf\\oem3.PNF"));
  EXPECT_TRUE(HasFile(machine, u"C:\\Windows\\Inf\\oem3.inf x.inf"));

  // The command line the name would have made really takes the printer package.
  {
    // Starts the refused command by hand on the same machine, to show that the skip above is what
    // saved the printer files and that the simulated pnputil really splits its arguments at the
    // blank.
    sim::MachineScope scope(machine);
    // Held in a string of its own because CreateProcessW takes a writable command line. With no
    // application name given, the program is taken from the start of this text.
    std::u16string commandLine = u"C:\\Windows\\system32\\pnputil.exe -f -d oem3.inf x.inf";
    port::STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    port::PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        port::CreateProcessW(nullptr, commandLine.data(), false, 0, nullptr, &startup, &process));
    // Nothing waits for the process first: the check below relies on the simulated tool having
    // done its work by the time CreateProcessW returns.
    port::CloseHandle(process.hProcess);
    port::CloseHandle(process.hThread);
  }
  EXPECT_FALSE(HasFile(machine, u"C:\\Windows\\Inf\\oem3.inf"));
  EXPECT_TRUE(HasFile(machine, u"C:\\Windows\\Inf\\oem3.inf x.inf"));
}

// Names with a character other than letters, digits, '.', '_' and '-' (among them every one that
// pnputil's split of its command line or the command interpreter reads specially) never reach a
// command line, on either deletion path and in either mode. Before Windows 6 the file is first
// deleted directly, which needs no command line; only the fallback on del is refused. Plain names
// keep their command lines.
TEST_F(InfStoreCleanerTest, OddNamesNeverReachACommandLine) {
  // Covers blanks of several kinds (space, tab, line feed, no-break and ideographic space), the
  // interpreter's operators, quotes and variable marks, and the wildcards, which would widen what
  // del matches. The accented letter shows that "letters" means ASCII letters only.
  const std::u16string oddNames[] = {
      u"oem3.inf x.inf", u"oem3\tx.inf",     u"oem1&x.inf",      u"oem1|x.inf",  u"oem1<x.inf",
      u"oem1>x.inf",     u"oem1^x.inf",      u"oem1%PATH%.inf",  u"oem1!x!.inf", u"oem1\"x.inf",
      u"oem1'x.inf",     u"oem1(x).inf",     u"oem1,x.inf",      u"oem1;x.inf",  u"oem1=x.inf",
      u"oem1`x.inf",     u"oem1@x.inf",      u"oem1*.inf",       u"oem1?.inf",   u"oem1~1.inf",
      u"oem1\u00E9.inf", u"oem1\u3000x.inf", u"oem1\u00A0x.inf", u"oem1\nx.inf"};
  for (const std::u16string& name : oddNames) {
    SCOPED_TRACE(text::ToUtf8(name));
    const std::u16string path = u"C:\\Windows\\Inf\\" + name;
    const std::string skipped =
        "Error: INF name unsafe on a command line, skipped <" + text::ToUtf8(name) + ">\n";
    // The Windows 5 path prints and deletes the lowered form. Lowering touches ASCII letters
    // alone, so the other characters of a name come through unchanged.
    const std::string lowered = text::ToUtf8(text::AsciiLower(path));
    // The two Windows 5 removal cases differ only in whether the direct deletion is refused.
    // Refused, it prints 0x5 and the fallback then skips the name. Allowed, the file goes and the
    // last four characters are exchanged for .PNF: oem1&x.inf leads to oem1&x.PNF. No such PNF
    // exists here, and its absence prints no failure.
    struct Case {
      uint32_t windowsMajor;
      int32_t mode;
      bool deletionRefused;
      std::string output;
      bool gone;
    } cases[] = {
        {10, kCleanerModeRemoval, false, skipped, false},
        {10, kCleanerModePreview, false, skipped, false},
        {5, kCleanerModePreview, false, skipped, false},
        {5, kCleanerModeRemoval, true,
         "Deleting <" + lowered + ">...\n   Deletion failure 0x5\n" + skipped, false},
        {5, kCleanerModeRemoval, false,
         "Deleting <" + lowered + ">...\nDeleting <" + lowered.substr(0, lowered.size() - 4) +
             ".PNF>...\n",
         true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "Windows " << c.windowsMajor << ", mode " << c.mode);
      sim::Machine machine = CleanerMachine();
      machine.system.windows_major = c.windowsMajor;
      machine.files.emplace_back(path, FileOf("x"));
      if (c.deletionRefused)
        machine.faults.push_back(CallFault("DeleteFileW", port::ERROR_ACCESS_DENIED));
      gCleanerMode = c.mode;
      EXPECT_EQ(Run(machine, [&] { DeleteOemInf(path, name, "A"); }), c.output);
      EXPECT_TRUE(machine.journal.processes.empty());
      EXPECT_EQ(HasFile(machine, path), !c.gone);
    }
  }

  // The accepted side of the rule: upper case, underscore, hyphen and further dots must not be
  // mistaken for odd characters.
  const std::u16string plainNames[] = {u"oem12.inf", u"OEM7.INF", u"oem_1-a.b.inf"};
  for (const std::u16string& name : plainNames) {
    SCOPED_TRACE(text::ToUtf8(name));
    for (uint32_t windowsMajor : {10u, 5u}) {
      sim::Machine machine = CleanerMachine();
      machine.system.windows_major = windowsMajor;
      // Refusing the direct deletion is what drives the Windows 5 round on to del. The Windows 10
      // round starts pnputil regardless.
      machine.faults.push_back(CallFault("DeleteFileW", port::ERROR_ACCESS_DENIED));
      gCleanerMode = kCleanerModeRemoval;
      // Only this fragment is looked for, because the Windows 5 round prints its failed direct
      // deletion before it.
      EXPECT_NE(Run(machine, [&] { DeleteOemInf(u"C:\\Windows\\Inf\\" + name, name, "A"); })
                    .find("\nDeleting " + text::ToUtf8(name) + " ...\n"),
                std::string::npos);
      ASSERT_EQ(machine.journal.processes.size(), 1u);
      // pnputil receives the name as spelled, del the lowered path with just the last suffix
      // replaced. OEM7.INF becomes "-d OEM7.INF" in one and oem7.* in the other, while
      // oem_1-a.b.inf becomes oem_1-a.b.*.
      const std::u16string lowered = text::AsciiLower(name);
      EXPECT_EQ(machine.journal.processes[0].command_line,
                windowsMajor == 10 ? u"C:\\Windows\\system32\\pnputil.exe -f -d " + name
                                   : u"C:\\Windows\\system32\\cmd.exe /c del \"c:\\windows\\inf\\" +
                                         lowered.substr(0, lowered.size() - 4) + u".*\"");
    }
  }
}

TEST_F(InfStoreCleanerTest, RunFramesBothPassesAndClearsPowerValuesInEitherMode) {
  sim::Machine machine = CleanerMachine();
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem3.inf",
                             FileOf(Inf("Modem", "USB\\VID_3E8A&PID_90B1")));
  // The device has no description, hence the empty <> under its hardware ID in the output.
  sim::Device modem;
  modem.instance_id = u"USB\\VID_3E8A&PID_90B1\\1";
  modem.hardware_ids = std::vector<std::u16string>{u"USB\\VID_3E8A&PID_90B1"};
  machine.devices.push_back(modem);
  sim::AssignDevinsts(machine);
  int32_t result = -1;
  // The expected text fixes the order of a run: devices, then INF files, then the power values,
  // between two banners that carry the file count so far. The mode is left at its initial preview.
  EXPECT_EQ(Run(machine, [&] { result = RunInfStoreCleaner(); }),
            "[09:30:05.042] === Start of Scanning === (0 files) WOW64-0\n"
            "   Mode: Preview\n\n"
            "HWID <USB\\VID_3E8A&PID_90B1>\n"
            "     <>\n"
            "     ^ to be removed ^\n"
            "\n   INF Scan Path: <C:\\Windows\\Inf>\n"
            "(A) C:\\Windows\\system32\\pnputil.exe -f -d oem3.inf\n"
            "   Warning: service key not found\n"
            "   Warning: service key not found\n"
            "[09:30:05.042] === End of Scanning === (1 files) WOW64-0\n"
            "\n");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(gFileDataRaw);
  // These values are deleted even though the run is a preview, unlike the device and the INF. The
  // list is in the order of deletion.
  EXPECT_EQ(machine.journal.deleted_registry_values,
            (std::vector<std::u16string>{
                u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser\\"
                u"VXDriverSelectiveSuspendIdleTime",
                u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser\\VXDriverWaitWakeEnabled",
                u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbnet\\VXDriverWaitWakeEnabled"}));
  EXPECT_TRUE(machine.journal.removed_devices.empty());
  EXPECT_TRUE(machine.journal.processes.empty());

  // A later run in the same process counts on, and acts in removal mode.
  gCleanerMode = kCleanerModeRemoval;
  // Without the registry both service keys are missing too, which raises the warnings from two to
  // six. The WOW64 flag makes the device removal refuse to work, so the second run shows a failing
  // first pass.
  machine.registry.clear();
  machine.system.wow64 = true;
  std::string sixWarnings;
  for (int i = 0; i < 6; ++i) sixWarnings += "   Warning: service key not found\n";
  const std::string second = Run(machine, [&] { result = RunInfStoreCleaner(); });
  EXPECT_EQ(second,
            "[09:30:05.042] === Start of Scanning === (1 files) WOW64-1\n"
            "   Mode: Removal\n\n"
            "HWID <USB\\VID_3E8A&PID_90B1>\n"
            "     <>\n"
            "Error: executable might not work on 64-bit OS, please run 64-bit executable\n"
            "Error: failed to remove device\n"
            "\n   INF Scan Path: <C:\\Windows\\Inf>\n"
            "\nDeleting oem3.inf ...\n" +
                sixWarnings +
                "[09:30:05.042] === End of Scanning === (2 files) WOW64-1\n"
                "\n");
  // The INF pass goes on after the device could not be removed; the two passes do not depend on
  // each other.
  EXPECT_FALSE(HasFile(machine, u"C:\\Windows\\Inf\\oem3.inf"));
}

TEST_F(InfStoreCleanerTest, NoBufferNoPasses) {
  sim::Machine machine = CleanerMachine();
  machine.faults.push_back(AllocFault(kFileDataSize));
  machine.files.emplace_back(u"C:\\Windows\\Inf\\oem3.inf",
                             FileOf(Inf("Modem", "USB\\VID_3E8A&PID_90B1")));
  gCleanerMode = kCleanerModeRemoval;
  int32_t result = -1;
  {
    sim::MachineScope scope(machine);
    OutputCapture output;
    result = RunInfStoreCleaner();
    EXPECT_EQ(output.StandardOutput(),
              "[09:30:05.042] === Start of Scanning === (0 files) WOW64-0\n"
              "   Mode: Removal\n\n"
              "error: no memory for gFileDataRaw\n"
              "Error: malloc( gFileDataRaw, 1048576 bytes ) failure [0x00000008]\n");
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(diag::FailedSteps(), 1);
  EXPECT_TRUE(machine.journal.deleted_registry_values.empty());
  EXPECT_TRUE(machine.journal.processes.empty());

  // A file checked without the buffer is counted and kept.
  sim::MachineScope scope(machine);
  EXPECT_FALSE(CheckInfFile(u"C:\\Windows\\Inf\\oem3.inf", u"oem3.inf", 100));
  EXPECT_EQ(gInfFileCount, 1);
  EXPECT_TRUE(machine.journal.processes.empty());
}

// On a 32-bit process on 64-bit Windows, the probe names why it cannot tell (an old kernel32
// without the entry point, a call that fails) and reports 0 rather than a flag it never got.
TEST_F(InfStoreCleanerTest, Wow64ProbeThatCannotTellSaysWhyAndReportsZero) {
  struct Case {
    const char* name;
    sim::Fault fault;
    std::string line;
  };
  // clang-format off
  const Case cases[] = {
      {"EntryPointMissing", CallFault("GetProcAddress", port::ERROR_PROC_NOT_FOUND, u"IsWow64Process"), "WOW64 info unavailable\n"},
      {"CallFails",         CallFault("IsWow64Process", port::ERROR_ACCESS_DENIED),                          "Failed to know if running under WOW64\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine = CleanerMachine();
    machine.system.wow64 = true;
    machine.faults.push_back(c.fault);
    bool wow64 = true;
    std::string output;
    {
      sim::MachineScope scope(machine);
      OutputCapture capture;
      wow64 = IsRunningUnderWow64();
      output = capture.StandardOutput();
    }
    EXPECT_FALSE(wow64);
    EXPECT_EQ(output, c.line);
  }
}

}  // namespace
