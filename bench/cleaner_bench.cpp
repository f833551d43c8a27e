// Times the cleaner's two passes on a simulated machine:
//
//   lodestar-bench generate DIR [COUNT]  writes COUNT INF files of realistic sizes into DIR
//   lodestar-bench inf DIR               the INF pass over DIR, mounted as the Windows INF folder
//   lodestar-bench devices COUNT         the device pass over COUNT device instances
//
// Each pass runs in preview mode, so the machine and the host folder stay as they are. The
// program prints what it did and how long the pass took; time whole runs with an outside tool.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "cleanup/stale_devices.h"
#include "platform/sim/hooks.h"
#include "platform/sim/machine.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::fprintf(stderr, "usage: lodestar-bench generate DIR [COUNT] | inf DIR | devices COUNT\n");
  return 64;
}

// One INF of a plausible driver store: a header, models naming one vendor, and filler
// sections up to the wanted size.
std::string MakeInf(std::mt19937& random, size_t size, const std::string& vendor,
                    const std::string& product, const std::string& deviceClass) {
  std::string inf =
      "; Copyright (c) Driver Vendor\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\n"
      "Class=" +
      deviceClass +
      "\r\nProvider=%Mfg%\r\nDriverVer=05/14/2025,10.1.0.7\r\n"
      "\r\n[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n[Models.NTamd64]\r\n";
  for (int mi = 0; mi < 4; ++mi)
    inf += "%Device" + std::to_string(mi) + "%=Install," + vendor + "&PID_" + product + "&MI_0" +
           std::to_string(mi) + "\r\n";
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int section = 0; inf.size() < size; ++section) {
    inf += "\r\n[Install_" + std::to_string(section) + ".NT]\r\nCopyFiles=Files_" +
           std::to_string(section) + "\r\nAddReg=Reg_" + std::to_string(section) + "\r\n";
    for (int line = 0; line < 20 && inf.size() < size; ++line) {
      inf += "HKR,Parameters,Value";
      for (int i = 0; i < 12; ++i) inf += static_cast<char>(letter(random));
      inf += ",0x00010001," + std::to_string(random() % 100000) + "\r\n";
    }
  }
  inf.resize(size);
  return inf;
}

std::string ToUtf16WithBom(const std::string& ascii) {
  std::string bytes("\xFF\xFE", 2);
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

int Generate(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::mt19937 random(42);
  std::lognormal_distribution<double> kilobytes(3.3, 1.1);  // median about 27 KB
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const char* classes[] = {"Net", "System", "Display", "MEDIA", "Ports", "USB", "Bluetooth"};
  uint64_t total = 0;
  for (int n = 0; n < count; ++n) {
    size_t size;
    if (n % 250 == 17)
      size = static_cast<size_t>((1.1 + 2.0 * unit(random)) * 1024 * 1024);  // a few over 1 MiB
    else
      size = static_cast<size_t>(std::clamp(kilobytes(random), 2.0, 300.0) * 1024);
    const double pick = unit(random);
    std::string vendor = "PCI\\VEN_8086";
    std::string product = "15F3";
    if (pick < 0.02) {
      vendor = "USB\\VID_3E8A";
      product = n % 2 ? "90B1" : "9000";
    } else if (pick < 0.03) {
      vendor = "USB\\VID_6B1D";
      product = n % 2 ? "1001" : "1006";
    }
    std::string inf = MakeInf(random, size, vendor, product, classes[n % 7]);
    if (unit(random) < 0.15) inf = ToUtf16WithBom(inf.substr(0, inf.size() / 2));
    std::ofstream(folder / ("oem" + std::to_string(n) + ".inf"), std::ios::binary) << inf;
    total += inf.size();
  }
  std::printf("%d files, %.1f MiB in %s\n", count, total / 1048576.0, folder.c_str());
  return 0;
}

template <typename Pass>
double Time(Pass pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int InfPass(const fs::path& folder) {
  sim::Machine machine;
  machine.mounts.push_back(
      {u"C:\\Windows\\Inf", fs::absolute(folder).string(), folder.string(), {}});
  size_t lines = 0;
  sim::SetStandardOutputSink([&](std::string_view text) {
    for (char c : text) lines += c == '\n';
  });
  sim::MachineScope scope(machine);
  gCleanerMode = kCleanerModePreview;
  const double ms = Time([] {
    gFileDataRaw = port::AllocateMemory(kFileDataSize);
    ScanInfFolder();
    gFileDataRaw.reset();
  });
  std::printf("INF pass: %d files, %zu lines, %.1f ms\n", gInfFileCount, lines, ms);
  return 0;
}

int DevicePass(int count) {
  sim::Machine machine;
  std::mt19937 random(7);
  for (int n = 0; n < count; ++n) {
    sim::Device device;
    const bool ours = n % 100 == 3;
    const std::u16string id =
        ours ? u"USB\\VID_3E8A&PID_90B1&MI_0" + text::ToUtf16(std::to_string(n % 4))
             : u"PCI\\VEN_8086&DEV_" + text::ToUtf16(std::to_string(1000 + n % 9000));
    device.instance_id = id + u"\\" + text::ToUtf16(std::to_string(random()));
    device.present = n % 3 != 0;
    device.hardware_ids = std::vector<std::u16string>{id + u"&REV_0318", id};
    device.compatible_ids =
        std::vector<std::u16string>{u"USB\\Class_02&SubClass_02", u"USB\\Class_02"};
    device.friendly_name = u"Device " + text::ToUtf16(std::to_string(n));
    machine.devices.push_back(std::move(device));
  }
  size_t lines = 0;
  sim::SetStandardOutputSink([&](std::string_view text) {
    for (char c : text) lines += c == '\n';
  });
  sim::MachineScope scope(machine);
  gCleanerMode = kCleanerModePreview;
  const double ms = Time([] { RemoveStaleDevices(); });
  std::printf("device pass: %d devices, %zu lines, %.1f ms\n", count, lines, ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "generate") return Generate(argv[2], argc > 3 ? std::atoi(argv[3]) : 5000);
  if (command == "inf") return InfPass(argv[2]);
  if (command == "devices") return DevicePass(std::atoi(argv[2]));
  return Usage();
}
