// lodestar64-sim: runs the installer against a simulated Windows machine.
//
//   lodestar64-sim [--machine FILE] [--save FILE] [--journal FILE] [--] ARG...
//   lodestar64-sim --list-ids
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
#include "platform/sim/machine.h"
#include "platform/sim/machine_file.h"

namespace {

constexpr int kUsageError = 64;

constexpr const char* kUsage =
    "usage: lodestar64-sim [--machine FILE] [--save FILE] [--journal FILE] [--] ARG...\n"
    "       lodestar64-sim --list-ids\n";

struct Options {
  std::optional<std::string> machine;
  std::optional<std::string> save;
  std::optional<std::string> journal;
  bool list_ids = false;
  std::vector<std::u16string> arguments;
};

int UsageError(const std::string& problem) {
  std::cerr << "lodestar64-sim: " << problem << "\n" << kUsage;
  return kUsageError;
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
    std::optional<std::string>* target = nullptr;
    std::string name = arg.substr(0, arg.find('='));
    if (name == "--machine") target = &options.machine;
    if (name == "--save") target = &options.save;
    if (name == "--journal") target = &options.journal;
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
  return std::nullopt;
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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto problem = ParseOptions(argc, argv, options)) return UsageError(*problem);
  if (options.list_ids) {
    PrintIdTables();
    return 0;
  }

  sim::Machine machine;
  try {
    machine = options.machine ? sim::ReadMachineFile(*options.machine) : sim::SampleMachine();
  } catch (const sim::MachineFileError& error) {
    std::cerr << error.what() << "\n";
    return kUsageError;
  }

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
