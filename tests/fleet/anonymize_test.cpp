// --anonymize on the machine model: the replay of an anonymized machine decides as the replay of
// the machine as read, under the stand-in names; the digests are the standard ones.
#include "sim/anonymize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/sim/machine_file.h"
#include "sim/digest.h"
#include "sim/fleet_capture.h"
#include "support/process_state.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

using fleet::Anonymizer;

// Shared by the tests below as a key the constructor accepts; the five-character key in
// StandInsAreKeyedAndStable is refused with an exception.
const std::string kKey = "fleet key of the admins";

TEST(Digest, StandardVectors) {
  // FIPS 180-2 appendix B.1 and RFC 4231 test case 2.
  EXPECT_EQ(fleet::Hex(fleet::Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The key has four bytes, fewer than SHA-256's 64-byte block, so this vector takes the path
  // where HMAC pads the key with zeros.
  EXPECT_EQ(fleet::Hex(fleet::HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Anonymizer, StandInsAreKeyedAndStable) {
  const Anonymizer a(kKey), same(kKey), other(kKey + "!");
  EXPECT_EQ(a.Serial(u"0123456789ABCDEF"), same.Serial(u"0123456789abcdef"));  // case-blind
  EXPECT_NE(a.Serial(u"0123456789ABCDEF"), other.Serial(u"0123456789ABCDEF"));
  EXPECT_NE(a.Serial(u"0123456789ABCDEF"), a.Serial(u"0123456789ABCDEE"));
  EXPECT_EQ(a.Serial(u"X").size(), 16u);
  EXPECT_EQ(a.HostName("WS-0042"), same.HostName("ws-0042"));
  EXPECT_EQ(a.HostName("WS-0042").substr(0, 3), "pc-");
  EXPECT_NE(a.HostName("WS-0042"), a.HostName("WS-0043"));
  // A serial number is a stand-in's input in its own right, never a user's.
  EXPECT_NE(text::ToUtf8(a.Serial(u"bob")), text::ToUtf8(a.UserName(u"bob")).substr(5));
  EXPECT_THROW(Anonymizer("short"), std::invalid_argument);
}

TEST(Anonymizer, ReplacesSerialsAndUserNamesOnly) {
  const Anonymizer a(kKey);
  // Taken once for "Bob" and expected below for "BOB" and "bob" too, so user names are folded to
  // one case before they are replaced.
  const std::u16string bob = a.UserName(u"Bob");
  struct Case {
    std::u16string in, out;
  };
  // Only the part after the last backslash may change. The vendor and product IDs before it must
  // survive, because the replay matches devices by them.
  const Case cases[] = {
      {u"USB\\VID_3E8A&PID_90B1\\0123456789ABCDEF",
       u"USB\\VID_3E8A&PID_90B1\\" + a.Serial(u"0123456789ABCDEF")},
      // Made up by Windows from the port: no one's serial number.
      {u"USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000",
       u"USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(a.InstanceId(c.in), c.out) << text::ToUtf8(c.in);
  const Case texts[] = {
      {u"C:\\Users\\Bob\\Downloads\\Pkg", u"C:\\Users\\" + bob + u"\\Downloads\\Pkg"},
      {u"c:\\users\\BOB", u"c:\\users\\" + bob},
      {u"\"C:\\Documents and Settings\\bob\\x.exe\" /q",
       u"\"C:\\Documents and Settings\\" + bob + u"\\x.exe\" /q"},
      {u"C:\\Users\\Public\\Pkg;C:\\Users\\Default", u"C:\\Users\\Public\\Pkg;C:\\Users\\Default"},
      {u"C:\\Users\\Bob\\a;C:\\Users\\Eve\\b",
       u"C:\\Users\\" + bob + u"\\a;C:\\Users\\" + a.UserName(u"Eve") + u"\\b"},
      {u"C:\\Program Files\\Lodestar", u"C:\\Program Files\\Lodestar"},
  };
  for (const Case& c : texts) EXPECT_EQ(a.Text(c.in), c.out) << text::ToUtf8(c.in);
  EXPECT_EQ(a.Text(a.Text(u"C:\\Users\\Bob\\x")), a.Text(u"C:\\Users\\Bob\\x"));
}

// The sample machine with the installer in a user's folder: what a PC of a fleet may look like.
sim::Machine UserMachine() {
  sim::Machine machine = SampleMachine();
  const std::u16string from = u"C:\\Program Files\\Lodestar";
  const std::u16string to = u"C:\\Users\\Bob\\Apps\\Lodestar";
  // Swaps the leading folder and keeps the rest: "C:\Program Files\Lodestar\x.exe" becomes
  // "C:\Users\Bob\Apps\Lodestar\x.exe". Paths that start otherwise are left as they are.
  auto move = [&](std::u16string& path) {
    if (path.starts_with(from)) path = to + path.substr(from.size());
  };
  move(machine.system.program);
  move(machine.system.current_dir);
  for (auto& [path, file] : machine.files) move(path);
  machine.system.path.push_back(u"C:\\Users\\Bob\\bin");
  // A modem plugged in whose node Windows does not keep yet: the install's re-enumeration
  // finds it.
  sim::Hardware modem;
  modem.instance_id = u"USB\\VID_6B1D&PID_1001\\HW0000SERIAL";
  modem.hardware_ids = {u"USB\\VID_6B1D&PID_1001&REV_0200", u"USB\\VID_6B1D&PID_1001"};
  modem.friendly_name = u"Second modem";
  machine.hardware.push_back(modem);
  return machine;
}

// The fixture gives each test fresh process-wide state; StartFreshProcess does the same between
// the two replays within a test.
class AnonymizedReplay : public FreshProcessTest {};

TEST_F(AnonymizedReplay, DecidesAsTheMachineAsRead) {
  const Anonymizer a(kKey);
  for (const char16_t* argument : {u"i|0|C:\\Drivers\\Pkg", u"x|0|C:\\Drivers\\Pkg"}) {
    sim::Machine plain = UserMachine();
    sim::Machine anonymized = UserMachine();
    fleet::AnonymizeMachine(anonymized, a);
    // Written and read back as a capture is: nothing of Bob or of the serial numbers is left.
    const std::string file = sim::SerializeMachine(anonymized);
    EXPECT_EQ(file.find("Bob"), std::string::npos);
    EXPECT_EQ(file.find("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(file.find("TS0000A17C"), std::string::npos);
    EXPECT_EQ(file.find("HW0000SERIAL"), std::string::npos);
    anonymized = sim::ParseMachine(file, "anonymized");

    StartFreshProcess();
    const RunResult want = RunOnMachine(plain, {argument});
    StartFreshProcess();
    const RunResult got = RunOnMachine(anonymized, {argument});
    const std::string what = text::ToUtf8(argument);
    EXPECT_EQ(got.exit_code, want.exit_code) << what;
    // An ASSERT, since the loop below indexes the second journal by the size of the first and
    // would read past the end of a shorter one. The check for a non-empty list keeps the loop from
    // passing without comparing anything.
    ASSERT_EQ(got.journal.device_removals.size(), want.journal.device_removals.size()) << what;
    EXPECT_FALSE(want.journal.device_removals.empty()) << what;
    for (size_t i = 0; i < want.journal.device_removals.size(); ++i) {
      // The expected value is the plain run's record put through the same Anonymizer, so the order
      // of the records has to agree as well.
      EXPECT_EQ(got.journal.device_removals[i].instance_id,
                a.InstanceId(want.journal.device_removals[i].instance_id))
          << what;
    }
    ASSERT_EQ(got.journal.file_deletions.size(), want.journal.file_deletions.size()) << what;
    EXPECT_FALSE(want.journal.file_deletions.empty()) << what;
    for (size_t i = 0; i < want.journal.file_deletions.size(); ++i) {
      EXPECT_EQ(got.journal.file_deletions[i].path, a.Text(want.journal.file_deletions[i].path));
    }
    ASSERT_EQ(got.journal.process_starts.size(), want.journal.process_starts.size()) << what;
    for (size_t i = 0; i < want.journal.process_starts.size(); ++i) {
      // Command lines and program paths can hold the user's folder, so they are mapped with Text
      // and not with InstanceId.
      EXPECT_EQ(got.journal.process_starts[i].command_line,
                a.Text(want.journal.process_starts[i].command_line));
      EXPECT_EQ(got.journal.process_starts[i].application,
                a.Text(want.journal.process_starts[i].application));
    }
    // Compared without mapping: the registry values the run deletes must come out the same under
    // either set of names.
    EXPECT_EQ(got.journal.deleted_registry_values, want.journal.deleted_registry_values);
    ASSERT_EQ(got.journal.redetected_nodes.size(), want.journal.redetected_nodes.size()) << what;
    EXPECT_FALSE(want.journal.redetected_nodes.empty()) << what;  // the plugged modem
    for (size_t i = 0; i < want.journal.redetected_nodes.size(); ++i) {
      EXPECT_EQ(got.journal.redetected_nodes[i].instance_id,
                a.InstanceId(want.journal.redetected_nodes[i].instance_id));
    }
    EXPECT_EQ(sim::RestartNeeded(got.journal), sim::RestartNeeded(want.journal));
  }
}

TEST(AnonymizeNotes, NamesTheStandIns) {
  const Anonymizer a(kKey);
  sim::Device modem;
  modem.instance_id = u"USB\\VID_3E8A&PID_90B1\\0123456789ABCDEF";
  const auto notes = fleet::AnonymizeNotes(
      {"USB\\VID_3E8A&PID_90B1\\0123456789ABCDEF: no parent; C:\\Users\\Bob\\x"}, {modem}, a);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], text::ToUtf8(a.InstanceId(modem.instance_id)) + ": no parent; C:\\Users\\" +
                          text::ToUtf8(a.UserName(u"Bob")) + "\\x");
}

TEST(PerPcFolderName, HostAndTime) {
  const sim::LocalTime time{2026, 3, 7, 8, 5, 9, 0};
  EXPECT_EQ(fleet::PerPcFolderName("WS-0042", time), "WS-0042-20260307-080509");
  // Each of the slash, backslash, colon and star becomes one underscore, so the host name cannot
  // split the path or hold a character Windows forbids.
  EXPECT_EQ(fleet::PerPcFolderName("a/b\\c:d*", time), "a_b_c_d_-20260307-080509");
  EXPECT_EQ(fleet::PerPcFolderName("", time), "pc-20260307-080509");
  // "pc" goes in front of a name made of dots, so the folder's name does not begin with them.
  EXPECT_EQ(fleet::PerPcFolderName("..", time), "pc..-20260307-080509");
}

TEST(ReadKey, FromTheFileElseTheEnvironment) {
  // The process ID in the name keeps test processes that run at the same time from sharing the
  // file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fleet-key-" + std::to_string(::getpid()));
  // The temporary stream is closed at the end of this statement, so the key is on disk before
  // ReadKey opens it. Binary mode keeps the line end as written, and the read must drop it.
  std::ofstream(file, std::ios::binary) << "0123456789abcdefXYZ\r\n";
  EXPECT_EQ(fleet::ReadKey(file.string()).bytes, "0123456789abcdefXYZ");
  std::filesystem::remove(file);
  // With the file gone, the failure is reported in problem.
  EXPECT_NE(fleet::ReadKey(file.string()).problem, "");

  ::setenv(fleet::kKeyVariable, "from the environment", 1);
  EXPECT_EQ(fleet::ReadKey(std::nullopt).bytes, "from the environment");
  ::unsetenv(fleet::kKeyVariable);
  // With neither a file nor the variable, the message must name the variable, so that the user
  // learns what to set.
  EXPECT_NE(fleet::ReadKey(std::nullopt).problem.find(fleet::kKeyVariable), std::string::npos);
}

}  // namespace
