// lodestar64-sim: runs the installer against a simulated Windows machine.
//
//   lodestar64-sim [--machine FILE] [--save FILE] [--journal FILE] [--] ARG...
//   lodestar64-sim --list-ids
//   lodestar64-sim.exe --live [--capture DIR] [--program PATH] [--save FILE] [--journal FILE]
//                      [--] ARG...   (Windows: the machine is this PC, read without changing it)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/text.h"
#include "devmgr/id_tables.h"
#include "platform/sim/hooks.h"
#include "platform/sim/host_path.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_file.h"
#include "sim/preview.h"

namespace {

constexpr int kUsageError = 64;

constexpr const char* kUsage =
    "usage: lodestar64-sim [--machine FILE] [--save FILE] [--journal FILE] [--] ARG...\n"
    "       lodestar64-sim --list-ids\n"
    "       lodestar64-sim.exe --live [--capture DIR] [--program PATH] [--save FILE]\n"
    "                          [--journal FILE] [--] ARG...\n"
    "       lodestar64-sim.exe --capture DIR [--program PATH] [[--] ARG...]\n";

struct Options {
  std::optional<std::string> machine;
  std::optional<std::string> save;
  std::optional<std::string> journal;
  bool list_ids = false;
  bool live = false;
  std::optional<std::string> capture;
  std::optional<std::string> program;
  std::vector<std::u16string> arguments;
};

int UsageError(const std::string& problem) {
  std::cerr << "lodestar64-sim: " << problem << "\n" << kUsage;
  return kUsageError;
}

// --live and --capture read this PC: only where the front end can, and never with --machine.
std::optional<std::string> CheckPreviewOptions(const Options& options) {
  const bool preview = options.live || options.capture;
  if (!preview) {
    if (options.program) return "--program needs --live or --capture";
    return std::nullopt;
  }
  if (!PreviewAvailable()) return "--live and --capture need lodestar64-sim.exe on Windows";
  if (options.machine) return "--machine cannot be given with --live or --capture";
  if (options.list_ids) return "--list-ids takes no other option or argument";
  return std::nullopt;
}

// Returns an error text, or nothing when the command line is good.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (!arg.starts_with("--")) break;  // the program's own arguments begin here
    if (arg == "--list-ids") {
      options.list_ids = true;
      continue;
    }
    if (arg == "--live") {
      options.live = true;
      continue;
    }
    std::optional<std::string>* target = nullptr;
    std::string name = arg.substr(0, arg.find('='));
    if (name == "--machine") target = &options.machine;
    if (name == "--save") target = &options.save;
    if (name == "--journal") target = &options.journal;
    if (name == "--capture") target = &options.capture;
    if (name == "--program") target = &options.program;
    if (target == nullptr) return "unknown option " + arg;
    if (arg.size() > name.size()) {
      *target = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      *target = argv[++i];
    } else {
      return "option " + name + " needs a file";
    }
    if (target->value().empty()) return "option " + name + " needs a file";
  }
  for (; i < argc; ++i) options.arguments.push_back(text::ToUtf16(argv[i]));
  if (options.list_ids &&
      (options.machine || options.save || options.journal || !options.arguments.empty())) {
    return "--list-ids takes no other option or argument";
  }
  return CheckPreviewOptions(options);
}

std::string Utf8(const char16_t* s) { return text::ToUtf8(s); }

void PrintIdTables() {
  nlohmann::ordered_json out;
  nlohmann::ordered_json catalogue = nlohmann::ordered_json::array();
  for (const CatalogueRow& row : OemCatalogue()) {
    nlohmann::ordered_json fragments = nlohmann::ordered_json::array();
    for (const char16_t* fragment : row.fragments) fragments.push_back(Utf8(fragment));
    catalogue.push_back(
        {{"key", Utf8(row.key)}, {"short_code", Utf8(row.shortCode)}, {"fragments", fragments}});
  }
  auto list = [](const auto& table) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const char16_t* item : table) items.push_back(Utf8(item));
    return items;
  };
  out["catalogue"] = catalogue;
  out["edition"] = Utf8(kEditionOemName);
  out["purge_excluded"] = list(kPurgeExcludedIds);
  out["removable_product_ids"] = list(kRemovableProductIds);
  out["partner_removable_product_ids"] = list(kPartnerRemovableProductIds);
  out["protected_product_ids"] = list(kProtectedProductIds);
  std::cout << out.dump(2) << "\n";
}

bool WriteText(const std::string& path, const std::string& content) {
  std::ofstream out(sim::HostPath(path), std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

// The machine of the run: this PC (--live, --capture), a machine file or the sample machine.
sim::Machine LoadMachine(const Options& options) {
  if (options.live || options.capture) {
    return ReadThisPc({options.program, options.capture, options.arguments});
  }
  return options.machine ? sim::ReadMachineFile(*options.machine) : sim::SampleMachine();
}

int Main(int argc, char** argv) {
  Options options;
  if (auto problem = ParseOptions(argc, argv, options)) return UsageError(*problem);
  if (options.list_ids) {
    PrintIdTables();
    return 0;
  }

  sim::Machine machine;
  try {
    machine = LoadMachine(options);
  } catch (const sim::MachineFileError& error) {
    std::cerr << error.what() << "\n";
    return kUsageError;
  }
  // --capture without the installer's arguments only captures.
  if (options.capture && !options.live && options.arguments.empty()) return 0;

  sim::SetDebugOutputHook([](std::u16string_view message) {
    std::cout.flush();
    std::cerr << "debug: " << text::ToUtf8(message) << "\n";
  });
  sim::SetStandardOutputSink(
      [](std::string_view utf8) { std::cout.write(utf8.data(), utf8.size()); });

  int exit_code;
  {
    sim::MachineScope scope(machine);
    exit_code = RunLodestar64(options.arguments);
  }
  std::cout.flush();

  if (options.journal && !WriteText(*options.journal, sim::SerializeJournal(machine.journal))) {
    std::cerr << "lodestar64-sim: " << *options.journal << ": cannot be written\n";
    return kUsageError;
  }
  if (options.save) {
    try {
      sim::WriteMachineFile(machine, *options.save);
    } catch (const sim::MachineFileError& error) {
      std::cerr << "lodestar64-sim: " << error.what() << "\n";
      return kUsageError;
    }
  }
  return exit_code;
}

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; the options and the machine use UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> utf8;
  for (int i = 0; i < argc; ++i) {
    utf8.push_back(text::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]))));
  }
  std::vector<char*> pointers;
  for (std::string& arg : utf8) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return Main(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return Main(argc, argv); }
#endif
