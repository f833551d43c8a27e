// The preview on Windows: the live reader fills the machine; the machine is checked as a
// machine file would be, so a live run and the replay of its capture start from the same one.
#include "sim/preview.h"

#include <filesystem>
#include <iostream>

#include "app/command_line.h"
#include "platform/capture/live_machine.h"
#include "platform/sim/capture_folder.h"
#include "platform/sim/host_path.h"
#include "platform/sim/machine_file.h"
#include "sim/anonymize.h"
#include "sim/copy_pool.h"
#include "sim/fleet_capture.h"
#include "text/text.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace {

// The package folder the installer's arguments name, as the installer reads it.
std::u16string PackageFolder(const std::vector<std::u16string>& arguments) {
  CDriverCommandLineInfo info;
  ParseCommandLine(arguments, info);
  std::u16string folder = info.GetPackageDir();
  auto isSpace = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (!folder.empty() && isSpace(folder.back())) folder.pop_back();
  size_t begin = 0;
  while (begin < folder.size() && isSpace(folder[begin])) ++begin;
  return folder.substr(begin);
}

// The PC's host name, for the name of its capture folder in a fleet.
std::string HostName() {
  wchar_t name[256];
  DWORD size = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
    size = sizeof name / sizeof name[0];
    if (!GetComputerNameW(name, &size)) return "pc";
  }
  return text::ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name), size));
}

}  // namespace

bool PreviewAvailable() { return true; }

sim::Machine ReadThisPc(const PreviewRequest& request) {
  capture::LiveRequest live_request;
  if (request.program) live_request.program = text::ToUtf16(*request.program);
  live_request.package_folder = PackageFolder(request.arguments);
  live_request.capture = request.capture.has_value();
  capture::LiveMachine live = capture::ReadLiveMachine(live_request);
  std::string host = HostName();
  if (request.anonymize_key) {
    const fleet::Anonymizer anonymizer(*request.anonymize_key);
    live.notes = fleet::AnonymizeNotes(live.notes, live.machine.devices, anonymizer);
    fleet::AnonymizeMachine(live.machine, anonymizer);
    for (sim::CapturedFolder& folder : live.folders) {
      folder.machine_folder = anonymizer.Text(folder.machine_folder);
    }
    host = anonymizer.HostName(host);
  }
  for (const std::string& note : live.notes) std::cerr << "capture: " << note << "\n";

  sim::Machine machine = sim::ParseMachine(sim::SerializeMachine(live.machine), "live machine");
  // What could not be read stays with the capture.
  if (request.capture) {
    std::filesystem::path folder = sim::HostPath(*request.capture);
    if (request.per_pc) folder /= fleet::PerPcFolderName(host, live.machine.system.local_time);
    sim::WriteCaptureFolder(live.machine, sim::HostPathText(folder), live.folders, live.notes);
    if (request.per_pc) {
      fleet::PoolResult pooled;
      fleet::PoolCapture(sim::HostPath(*request.capture), folder, pooled);
      for (const std::string& problem : pooled.problems)
        std::cerr << "capture: " << problem << "\n";
      std::cerr << "capture: written to " << sim::HostPathText(folder) << "\n";
    }
  }
  return machine;
}
