// The preview on Windows: the live reader fills the machine; the machine is checked as a
// machine file would be, so a live run and the replay of its capture start from the same one.
#include "sim/preview.h"

#include <iostream>

#include "app/command_line.h"
#include "platform/capture/live_machine.h"
#include "platform/sim/capture_folder.h"
#include "platform/sim/machine_file.h"
#include "text/text.h"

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

}  // namespace

bool PreviewAvailable() { return true; }

sim::Machine ReadThisPc(const PreviewRequest& request) {
  capture::LiveRequest live_request;
  if (request.program) live_request.program = text::ToUtf16(*request.program);
  live_request.package_folder = PackageFolder(request.arguments);
  live_request.capture = request.capture.has_value();
  capture::LiveMachine live = capture::ReadLiveMachine(live_request);
  for (const std::string& note : live.notes) std::cerr << "capture: " << note << "\n";

  sim::Machine machine = sim::ParseMachine(sim::SerializeMachine(live.machine), "live machine");
  // What could not be read stays with the capture.
  if (request.capture)
    sim::WriteCaptureFolder(live.machine, *request.capture, live.folders, live.notes);
  return machine;
}
