// Plugged hardware apart from its device nodes: re-detection on re-enumeration, the driver
// Windows ranks best, package installs, and the machine file's record of both.
#include "platform/sim/hardware.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "on_machine.h"
#include "platform/handles.h"
#include "platform/port.h"
#include "platform/sim/driver_store.h"
#include "platform/sim/machine_file.h"
#include "support/windows_codes.h"
#include "text/text.h"

namespace {

using namespace port;

// Escapes text for use inside a JSON string: C:\Pkg becomes C:\\Pkg, and carriage returns and
// newlines become their two-character escapes. Other control characters pass through as they are,
// so the text must not hold any, such as a tab.
std::string Json(std::u16string_view text) {
  std::string out;
  for (char c : text::ToUtf8(text)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
  return out;
}

// An INF file with one models line (`ids` as written after the install section), in the store
// unless another folder is given. The [Manufacturer] line lists the decorations given.
std::string InfFile(const char* name, const char* driver_ver, const char* decorations,
                    const char* ids, const char* folder = "C:\\Windows\\Inf") {
  // The same models line goes into the amd64 and the x86 section. Which of the two counts is
  // decided by the decoration on the [Manufacturer] line: ",NTamd64" points to [Maker.NTamd64].
  const std::string models = std::string("%Port%=port_install, ") + ids + "\r\n";
  const std::string text =
      std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Ports\r\n") +
      "DriverVer=" + driver_ver + "\r\n[Manufacturer]\r\n%Mfg%=Maker" + decorations +
      "\r\n[Maker.NTamd64]\r\n" + models + "[Maker.NTx86]\r\n" + models +
      "[Strings]\r\nMfg=\"M\"\r\nPort=\"" + name + "\"\r\n";
  // The result is one member for the files object of a machine: a key such as
  // "C:\\Windows\\Inf\\oem1.inf" with the INF text in its value. The name goes in without
  // escaping, so it must not need any.
  return "\"" + Json(text::ToUtf16(folder)) + "\\\\" + name + "\": {\"text\": \"" +
         Json(text::ToUtf16(text)) + "\"}";
}

// kHub and kComposite are already escaped for JSON, with two backslashes for each one of the ID,
// and fit only into the text of PortMachine. kPortId is the plain ID for comparing with the parsed
// machine.
constexpr const char* kHub = "USB\\\\ROOT_HUB30\\\\1";
constexpr const char* kComposite = "USB\\\\VID_3E8A&PID_90B1\\\\SN";
constexpr const char16_t* kPortId = u"USB\\VID_3E8A&PID_90B1&MI_02\\7";

// A hub with a composite device whose serial port is plugged in but has no node.
std::string PortMachine(const std::string& store_files) {
  // The hub becomes devinst 1 and the composite device 2, in file order, and the tests use these
  // numbers. The serial port stands under hardware only, so re-enumeration has a node to make. The
  // raw string with the friendly name uses the delimiter j because the text (COM7)" would end a
  // plain one. store_files may be empty, which leaves the machine without INF files.
  return std::string(R"({"devices": [
    {"instance_id": ")") +
         kHub + R"(", "interfaces": ["usb_hub"]},
    {"instance_id": ")" +
         kComposite + R"(", "parent": ")" + kHub + R"(",
     "interfaces": ["usb_device"]}],
   "hardware": [{"instance_id": "USB\\VID_3E8A&PID_90B1&MI_02\\7", "parent": ")" +
         kComposite +
         R"j(", "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318&MI_02", "USB\\VID_3E8A&PID_90B1&MI_02"],
     "compatible_ids": ["USB\\Class_FF&SubClass_FF&Prot_FF", "USB\\Class_FF"],
     "friendly_name": "Port (COM7)", "device_desc": "Port", "interfaces": ["comport", "usb_device"]}],
   "files": {)j" +
         store_files + "}}";
}

// Looks a device up without regard to ASCII case and gives null when there is none. The pointer
// leads into machine.devices, so look it up again after a call that may add a device.
const sim::Device* Find(const sim::Machine& machine, std::u16string_view id) {
  for (const sim::Device& device : machine.devices)
    if (text::AsciiLower(device.instance_id) == text::AsciiLower(id)) return &device;
  return nullptr;
}

TEST(Hardware, ReenumerationBindsTheDriverWindowsRanksBest) {
  const char* kHwid = "USB\\VID_3E8A&PID_90B1&MI_02";
  const char* kClass = "USB\\Class_FF";
  struct Case {
    const char* what;
    std::vector<std::string> store;
    const char16_t* bound;  // null: no driver, problem 28
  } cases[] = {
      {"a hardware-ID match beats a newer compatible-ID match",
       {InfFile("oem1.inf", "01/01/2020,1.0.0.0", ",NTamd64", kHwid),
        InfFile("oem2.inf", "01/01/2026,9.0.0.0", ",NTamd64", kClass)},
       u"oem1.inf"},
      {"then the newer date",
       {InfFile("oem1.inf", "01/01/2024,1.0.0.0", ",NTamd64", kHwid),
        InfFile("oem2.inf", "02/01/2024,1.0.0.0", ",NTamd64", kHwid)},
       u"oem2.inf"},
      {"then the higher version",
       {InfFile("oem1.inf", "01/01/2024,1.0.0.9", ",NTamd64", kHwid),
        InfFile("oem2.inf", "01/01/2024,1.0.0.10", ",NTamd64", kHwid)},
       u"oem2.inf"},
      {"then the better identifier score among compatible matches",
       {InfFile("oem1.inf", "01/01/2024,1.0.0.0", ",NTamd64", "USB\\Class_FF"),
        InfFile("oem2.inf", "01/01/2024,1.0.0.0", ",NTamd64",
                "USB\\VID_FFFF&PID_0000, USB\\VID_3E8A&PID_90B1&MI_02")},
       u"oem2.inf"},
      {"a models section for another architecture does not count",
       {InfFile("oem1.inf", "01/01/2024,1.0.0.0", ",NTx86", kHwid)},
       nullptr},
      {"an empty store leaves the device without a driver", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string files;
    for (const std::string& file : c.store) files += (files.empty() ? "" : ", ") + file;
    OnMachine on(PortMachine(files));
    ASSERT_EQ(CM_Reenumerate_DevNode(2, 0), CR_SUCCESS);
    const sim::Device* port = Find(on.machine(), kPortId);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->present);
    ASSERT_EQ(on.machine().journal.redetected_nodes.size(), 1u);
    const sim::NodeBinding& entry = on.machine().journal.redetected_nodes[0];
    EXPECT_EQ(entry.instance_id, kPortId);
    EXPECT_EQ(entry.by, u"CM_Reenumerate_DevNode");
    if (c.bound != nullptr) {
      EXPECT_EQ(port->driver_inf, std::optional<std::u16string>(c.bound));
      EXPECT_EQ(port->problem, std::nullopt);
      EXPECT_EQ(port->interfaces, (std::vector<std::string>{"comport", "usb_device"}));
      EXPECT_EQ(port->friendly_name, std::optional<std::u16string>(u"Port (COM7)"));
      EXPECT_EQ(entry.driver_inf, c.bound);
    } else {
      EXPECT_EQ(port->driver_inf, std::nullopt);
      EXPECT_EQ(port->problem, std::optional<uint32_t>(28));
      // Without a function driver only the hub driver's interface is there.
      EXPECT_EQ(port->interfaces, std::vector<std::string>{"usb_device"});
      EXPECT_EQ(port->friendly_name, std::nullopt);
      EXPECT_EQ(entry.problem, 28u);
    }
    // The node is in the live tree below its parent, and a second re-enumeration finds nothing.
    DEVINST child = 0;
    ASSERT_EQ(CM_Get_Child(&child, 2, 0), CR_SUCCESS);
    EXPECT_EQ(child, port->devinst);
    // This pass starts at the root, so it comes by the port again, and the count must stay at 1
    // because the port's node is now present.
    ASSERT_EQ(CM_Reenumerate_DevNode(sim::kRootDevinst, 0), CR_SUCCESS);
    EXPECT_EQ(on.machine().journal.redetected_nodes.size(), 1u);
  }
}

TEST(Hardware, ReenumerationReachesOnlyPluggedHardwareBelowTheNode) {
  // Hub A: a composite device whose node was removed (its child's node went with it) and a
  // device that is unplugged. Hub B: a keyboard whose node was removed.
  OnMachine on(R"({"devices": [
    {"instance_id": "USB\\HUB\\A", "interfaces": ["usb_hub"]},
    {"instance_id": "USB\\HUB\\B", "interfaces": ["usb_hub"]},
    {"instance_id": "USB\\VID_3E8A&PID_90B1&MI_00\\7", "parent": "USB\\VID_3E8A&PID_90B1\\SN",
     "present": false, "interfaces": ["net"], "devinst": 40},
    {"instance_id": "USB\\VID_3E8A&PID_9003\\GONE", "parent": "USB\\HUB\\A", "present": false}],
   "hardware": [
    {"instance_id": "USB\\VID_3E8A&PID_90B1&MI_00\\7", "parent": "USB\\VID_3E8A&PID_90B1\\SN",
     "interfaces": ["net"]},
    {"instance_id": "USB\\VID_3E8A&PID_90B1\\SN", "parent": "USB\\HUB\\A",
     "interfaces": ["usb_device"]},
    {"instance_id": "USB\\VID_2A7C&PID_0102\\K", "parent": "USB\\HUB\\B"}]})");
  // Devinst 1 is hub A. The composite device below it gets its node first, which gives MI_00 the
  // parent it needs.
  ASSERT_EQ(CM_Reenumerate_DevNode(1, 0), CR_SUCCESS);
  const sim::Machine& machine = on.machine();
  std::vector<std::u16string> found;
  for (const sim::NodeBinding& node : machine.journal.redetected_nodes)
    found.push_back(node.instance_id);
  // Parents first; the old node of the child comes back under its own devinst.
  EXPECT_EQ(found, (std::vector<std::u16string>{u"USB\\VID_3E8A&PID_90B1\\SN",
                                                u"USB\\VID_3E8A&PID_90B1&MI_00\\7"}));
  EXPECT_TRUE(Find(machine, u"USB\\VID_3E8A&PID_90B1&MI_00\\7")->present);
  EXPECT_EQ(Find(machine, u"USB\\VID_3E8A&PID_90B1&MI_00\\7")->devinst, 40u);
  // The composite device had no node, so it gets a new devinst: 41, one above the 40 that the file
  // sets.
  EXPECT_EQ(Find(machine, u"USB\\VID_3E8A&PID_90B1\\SN")->devinst, 41u);
  EXPECT_EQ(Find(machine, u"USB\\VID_2A7C&PID_0102\\K"), nullptr);
  EXPECT_FALSE(Find(machine, u"USB\\VID_3E8A&PID_9003\\GONE")->present);

  // A device that is not present has a handle (a phantom lookup gives one) but no node to
  // enumerate: nothing is recorded.
  constexpr DWORD kLocatePhantom = 1;  // CM_LOCATE_DEVNODE_PHANTOM
  DEVINST phantom = 0;
  ASSERT_EQ(CM_Locate_DevNodeW(&phantom, u"USB\\VID_3E8A&PID_9003\\GONE", kLocatePhantom),
            CR_SUCCESS);
  const size_t reenumerations = machine.journal.reenumerated_nodes.size();
  EXPECT_EQ(CM_Reenumerate_DevNode(phantom, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(machine.journal.reenumerated_nodes.size(), reenumerations);

  // The property change of the rescan re-enumerates too; the root reaches hub B.
  ASSERT_EQ(CM_Reenumerate_DevNode(sim::kRootDevinst, 0), CR_SUCCESS);
  ASSERT_NE(Find(machine, u"USB\\VID_2A7C&PID_0102\\K"), nullptr);
  EXPECT_TRUE(Find(machine, u"USB\\VID_2A7C&PID_0102\\K")->present);
  EXPECT_FALSE(Find(machine, u"USB\\VID_3E8A&PID_9003\\GONE")->present);
}

TEST(Hardware, RemovalKeepsTheHardwareAndTheMachineFileRecordsBoth) {
  // An older machine file: the present node stands for its hardware.
  OnMachine on(R"({"devices": [
    {"instance_id": "USB\\HUB\\A", "interfaces": ["usb_hub"]},
    {"instance_id": "USB\\VID_3E8A&PID_90B1\\SN", "parent": "USB\\HUB\\A",
     "hardware_ids": ["USB\\VID_3E8A&PID_90B1"], "friendly_name": "Modem",
     "interfaces": ["usb_device"]},
    {"instance_id": "USB\\OLD\\1", "parent": "USB\\HUB\\A", "present": false}]})");
  // Without a hardware section the two present nodes count as plugged in; OLD is not present and
  // does not.
  EXPECT_EQ(sim::PluggedHardware(on.machine()).size(), 2u);
  UniqueDevInfo set(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // Devinst 2 is the modem, second in the file. SetupAPI tells the structure's version by cbSize,
  // so that is set before use.
  data.DevInst = 2;
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &data));
  // Once its node is removed, the modem can no longer be derived from it, so it must stand in the
  // hardware list with its properties. The plugged count stays at 2: the hub through its node, the
  // modem through this entry.
  ASSERT_EQ(on.machine().hardware.size(), 1u);
  EXPECT_EQ(on.machine().hardware[0].instance_id, u"USB\\VID_3E8A&PID_90B1\\SN");
  EXPECT_EQ(on.machine().hardware[0].friendly_name, std::optional<std::u16string>(u"Modem"));
  EXPECT_EQ(sim::PluggedHardware(on.machine()).size(), 2u);

  // Re-enumeration makes the node again. The machine has no INF files, so it comes back with
  // problem 28, and that must survive the saved text.
  ASSERT_EQ(CM_Reenumerate_DevNode(1, 0), CR_SUCCESS);
  const std::string saved = sim::SerializeMachine(on.machine());
  const sim::Machine read = sim::ParseMachine(saved, "saved");
  EXPECT_EQ(read.hardware, on.machine().hardware);
  const sim::Device* modem = Find(read, u"USB\\VID_3E8A&PID_90B1\\SN");
  ASSERT_NE(modem, nullptr);
  EXPECT_EQ(modem->problem, std::optional<uint32_t>(28));
  // Parsing the saved text and saving it again must give the same text, so a machine can go
  // through repeated saves without drifting.
  EXPECT_EQ(sim::SerializeMachine(read), saved);

  // Refused in turn: one instance ID twice, apart only in case; a member that hardware does not
  // have, since being listed already means plugged in; an unknown interface name; and no instance
  // ID.
  const char* refused[] = {
      R"({"hardware": [{"instance_id": "A\\1"}, {"instance_id": "a\\1"}]})",
      R"({"hardware": [{"instance_id": "A\\1", "present": true}]})",
      R"({"hardware": [{"instance_id": "A\\1", "interfaces": ["mouse"]}]})",
      R"({"hardware": [{"parent": "A"}]})",
  };
  for (const char* json : refused) {
    SCOPED_TRACE(json);
    EXPECT_THROW(sim::ParseMachine(json, "m"), sim::MachineFileError);
  }
}

TEST(Hardware, PnputilAddDriverInstallBindsWhatThePackageMatches) {
  // The package lies in C:\Pkg, outside the store, so the port has no driver until pnputil adds
  // it. With /install the node is made as well; without it the port stays without a node.
  std::string files = InfFile("port.inf", "01/01/2026,2.0.0.0", ",NTamd64",
                              "USB\\VID_3E8A&PID_90B1&MI_02", "C:\\Pkg");
  files += R"(, "C:\\Windows\\system32\\pnputil.exe": {"tool": "pnputil"})";
  for (const bool install : {false, true}) {
    SCOPED_TRACE(install ? "with /install" : "without /install");
    OnMachine on(PortMachine(files));
    std::u16string line = u"C:\\Windows\\system32\\pnputil.exe /add-driver C:\\Pkg\\*.inf";
    if (install) line += u" /install";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW takes a writable command line, hence data() on a non-const string. The test
    // does not wait for the process: the simulated tool has done its work when the call returns.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), false, 0, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    const sim::Device* port = Find(on.machine(), kPortId);
    if (!install) {
      EXPECT_EQ(port, nullptr);
      continue;
    }
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->driver_inf, std::optional<std::u16string>(u"oem0.inf"));
    ASSERT_EQ(on.machine().journal.redetected_nodes.size(), 1u);
    EXPECT_EQ(on.machine().journal.redetected_nodes[0].by, line);
  }
}

}  // namespace

// The store reads only the files that name a device's IDs, looking for them in the raw bytes
// when it can: in every encoding SetupAPI reads, a file is kept exactly when one of its fields
// is the ID, as in the decoded text.
TEST(Hardware, StoreKeepsExactlyTheFilesThatNameTheIdsInEveryEncoding) {
  // Writes the text as UTF-16LE bytes, low byte first: 'A' becomes 41 00. U+5C41 becomes 41 5C,
  // whose second byte looks like a backslash to a search that takes the bytes one by one.
  auto utf16 = [](std::u16string_view text, bool bom) {
    std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  };
  // Builds a full amd64 INF around the given models text. The second argument adds lines after the
  // Mfg entry in [Strings], so an ID can be given there as HWID and used as %HWID%.
  auto inf = [](std::u16string_view models, std::u16string_view strings = u"") {
    return std::u16string(
               u"[Version]\r\nSignature=\"$Windows NT$\"\r\nDriverVer=01/01/2024,1.0.0.0\r\n"
               u"[Manufacturer]\r\n%Mfg%=Maker,NTamd64\r\n[Maker.NTamd64]\r\n") +
           std::u16string(models) + u"\r\n[Strings]\r\nMfg=\"M\"\r\n" + std::u16string(strings);
  };
  const std::u16string kId = u"USB\\VID_3E8A&PID_90B1&MI_02";
  const std::u16string line = u"%Port%=port_install, " + kId;
  // bytes is the raw file, wanted the IDs the store is asked for, and kept whether the file must
  // end up in it. A longer ID holds the wanted one at its start and a path holds it at its end, so
  // a plain byte search finds both and only the limits of the field rule them out. in_models is
  // false where the ID stands outside the models lines: the file is kept, but no driver match is
  // asked for.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::u16string> wanted;
    bool kept;
    bool in_models = true;  // a models line names the ID
  } cases[] = {
      {"8-bit text", text::ToUtf8(inf(line)), {kId}, true},
      {"another letter case",
       text::ToUtf8(inf(u"%P%=i, usb\\vid_3e8a&pid_90b1&mi_02")),
       {kId},
       true},
      {"UTF-16LE with a byte-order mark", utf16(inf(line), true), {kId}, true},
      {"UTF-16LE without one", utf16(inf(line), false), {kId}, true},
      {"UTF-16LE after a character whose high byte is a backslash",
       utf16(inf(u"%P%=i,\u5C41, " + kId), true),
       {kId},
       true},
      {"UTF-8 with a byte-order mark and other letters",
       "\xEF\xBB\xBF" + text::ToUtf8(inf(u"%P\u00E9%=i,\tUSB\\A\\B ,  " + kId + u"  ")),
       {kId},
       true},
      {"UTF-8, the ID right after the byte-order mark",
       "\xEF\xBB\xBF" + text::ToUtf8(kId + u"\r\n" + inf(u"%P%=i, USB\\OTHER")),
       {kId},
       true,
       false},
      {"an ID given through [Strings]",
       text::ToUtf8(inf(u"%P%=i,%HWID%", u"HWID=\"" + kId + u"\"\r\n")),
       {kId},
       true},
      {"only a longer ID", text::ToUtf8(inf(line + u"1")), {kId}, false},
      {"the ID inside a path", text::ToUtf8(inf(u"%P%=i,C:\\x\\" + kId)), {kId}, false},
      {"UTF-16LE, only a longer ID", utf16(inf(line + u"1"), false), {kId}, false},
      {"an ID without a backslash", text::ToUtf8(inf(u"%P%=i,*PNP0501")), {u"*pnp0501"}, true},
      {"no ID at all", text::ToUtf8(inf(u"%P%=i, " + kId)), {u"USB\\VID_0000&PID_0000"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnMachine on(R"({"devices": []})");
    sim::File file;
    file.bytes = c.bytes;
    on.machine().files.emplace_back(u"C:\\Windows\\Inf\\oem1.inf", std::move(file));
    const std::vector<std::u16string> paths = {u"C:\\Windows\\Inf\\oem1.inf"};
    // Without a list of IDs the store takes the file, so an empty store below comes from the
    // filter, not from text that cannot be read.
    ASSERT_FALSE(sim::backend::DriverStore(paths).empty());  // the file itself reads
    const sim::backend::DriverStore store(paths, &c.wanted);
    EXPECT_EQ(!store.empty(), c.kept);
    if (c.kept && c.in_models) {
      EXPECT_TRUE(store.Best(c.wanted, {}).has_value());
    }
  }
}
