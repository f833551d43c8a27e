// lodestar64-sim: runs the installer against a simulated Windows machine.
//
//   lodestar64-sim [--machine FILE] [--save FILE] [--journal FILE] [--] ARG...
//   lodestar64-sim --check FILE
//   lodestar64-sim --fleet DIR [--jobs N] [--report FOLDER] [--shard I/N] [--] ARG...
//   lodestar64-sim --merge-reports OUT SHARD_FOLDER...
//   lodestar64-sim --list-ids | --help | --version
//   lodestar64-sim.exe --live [--capture DIR] [--program PATH] [--save FILE] [--journal FILE]
//                      [--] ARG...   (Windows: the machine is this PC, read without changing it)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/version.h"
#include "devmgr/id_tables.h"
#include "diagnostics/run_notes.h"
#include "platform/sim/hardware.h"
#include "platform/sim/hooks.h"
#include "platform/sim/host_path.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_file.h"
#include "sim/anonymize.h"
#include "sim/copy_pool.h"
#include "sim/fleet.h"
#include "sim/fleet_capture.h"
#include "sim/preview.h"
#include "sim/summary.h"
#include "text/text.h"

namespace {

constexpr int kUsageError = 64;
// The run went through, but what it had to write (standard output, a file) was not written.
constexpr int kOutputError = 74;
// Anything else that ends the front end early: one line, never an abort.
constexpr int kInternalError = 70;

// The reason of the call that just failed, as the C library words it.
std::string Reason(int error) {
  return error != 0 ? std::strerror(error) : "the stream reported an error";
}

// A standard stream whose first failed write is kept with its reason: output that was lost
// must show in the exit status.
struct StreamWatch {
  std::ostream& stream;
  bool failed = false;
  int error = 0;

  void Check() {
    if (failed || stream) return;
    failed = true;
    error = errno;
  }
};
StreamWatch standard_output{std::cout};
StreamWatch standard_error{std::cerr};

constexpr const char* kUsage =
    "usage: lodestar64-sim [--machine FILE] [--save FILE] [--journal FILE] [--summary[=FILE]]\n"
    "                      [--] ARG...\n"
    "       lodestar64-sim --check FILE\n"
    "       lodestar64-sim --fleet DIR [--jobs N] [--report FOLDER] [--shard I/N] [--] ARG...\n"
    "       lodestar64-sim --merge-reports OUT SHARD_FOLDER...\n"
    "       lodestar64-sim --pool-copies DIR\n"
    "       lodestar64-sim --list-ids | --help | --version\n"
    "       lodestar64-sim.exe --live [--capture DIR] [--anonymize [--key-file FILE]]\n"
    "                          [--program PATH] [--save FILE]\n"
    "                          [--journal FILE] [--summary[=FILE]] [--] ARG...\n"
    "       lodestar64-sim.exe --capture DIR [--per-pc] [--anonymize [--key-file FILE]]\n"
    "                          [--program PATH] [[--] ARG...]\n";

// Every option with one example; the README explains the output line by line.
constexpr const char* kHelp =
    "\n"
    "Runs lodestar64.exe's own code on a simulated Windows machine: nothing on this computer\n"
    "changes. ARG... are lodestar64.exe's arguments: 'i|0|FOLDER' installs the driver package\n"
    "in FOLDER (a folder of the simulated machine), 'x|0|FOLDER' removes it.\n"
    "\n"
    "Standard output is byte for byte what lodestar64.exe prints on that machine; each of its\n"
    "debugger messages goes to standard error as \"debug: <text>\". The exit status is the\n"
    "run's: 0 success, 1 failure, 2 invalid arguments; 64 when a machine file or an option is\n"
    "wrong or a file to write cannot be made (nothing is run then); 74 when the run's output\n"
    "or a file it writes could not be written; 70 when the front end fails otherwise.\n"
    "\n"
    "  --machine FILE  run on the machine in FILE instead of the built-in sample machine\n"
    "                    lodestar64-sim --machine pc.json -- 'i|0|C:\\Drivers\\Pkg'\n"
    "  --save FILE     write the machine as the run left it, for a later run to start from\n"
    "                    lodestar64-sim --save after.json -- 'i|0|C:\\Drivers\\Pkg'\n"
    "  --journal FILE  write what the run did as JSON: processes, removals, deletions, ...\n"
    "                    lodestar64-sim --journal journal.json -- 'x|0|C:\\Drivers\\Pkg'\n"
    "  --summary       after the run, tell on standard error what it did and why: devices\n"
    "                  removed, INF files deleted or kept, files created, registry values,\n"
    "                  processes with their exit codes, and what the exit code means\n"
    "                    lodestar64-sim --summary -- 'i|0|C:\\Drivers\\Pkg'\n"
    "  --summary=FILE  the same, written to FILE\n"
    "                    lodestar64-sim --summary=install.txt -- 'i|0|C:\\Drivers\\Pkg'\n"
    "  --live          (lodestar64-sim.exe on Windows) the machine is this PC, read without\n"
    "                  changing anything; the run itself goes on the simulated machine\n"
    "                    lodestar64-sim.exe --live -- \"i|0|C:\\Drivers\\Pkg\"\n"
    "  --capture DIR   (lodestar64-sim.exe) write this PC as read to DIR\\machine.json, with\n"
    "                  copies of the INF store and the package folder; without ARG it only\n"
    "                  captures\n"
    "                    lodestar64-sim.exe --capture C:\\preview -- \"i|0|C:\\Drivers\\Pkg\"\n"
    "  --per-pc        (lodestar64-sim.exe, with --capture) write into DIR\\HOST-YYYYMMDD-HHMMSS\n"
    "                  (the host name and the time), each copied file once in DIR\\inf-pool:\n"
    "                  many PCs capture into one shared folder\n"
    "                    lodestar64-sim.exe --capture \\\\srv\\fleet --per-pc\n"
    "  --anonymize     (lodestar64-sim.exe, with --live or --capture) serial numbers, user\n"
    "                  and host names replaced by keyed hashes (HMAC-SHA-256): the key from\n"
    "                  --key-file, else the variable LODESTAR64_SIM_KEY, 16 bytes at least\n"
    "                    lodestar64-sim.exe --capture C:\\preview --anonymize --key-file k\n"
    "  --key-file FILE  (lodestar64-sim.exe, with --anonymize) the file of the key\n"
    "                    lodestar64-sim.exe --capture C:\\p --anonymize --key-file D:\\key\n"
    "  --pool-copies DIR\n"
    "                  keep each file the captures below DIR copied once, in DIR/inf-pool,\n"
    "                  the captures' copies made hard links to it; in place, safe to stop\n"
    "                    lodestar64-sim --pool-copies captures\n"
    "  --program PATH  (with --live or --capture) the installer the preview stands for;\n"
    "                  lodestar64.exe beside lodestar64-sim.exe unless given\n"
    "                    lodestar64-sim.exe --live --program D:\\lodestar64.exe -- "
    "\"x|0|D:\\Pkg\"\n"
    "  --fleet DIR     replay ARG on every capture below DIR (each folder holding a\n"
    "                  machine.json) and write a report of what it would do on each PC;\n"
    "                  status 0 when every capture was replayed, 1 when one could not be\n"
    "                    lodestar64-sim --fleet captures -- 'x|0|C:\\Drivers\\Pkg'\n"
    "  --jobs N        (with --fleet) replay N captures at a time; the number of cores unless\n"
    "                  given\n"
    "                    lodestar64-sim --fleet captures --jobs 2 -- 'x|0|C:\\Drivers\\Pkg'\n"
    "  --report FOLDER\n"
    "                  (with --fleet) write report.json, report.csv and report.html into\n"
    "                  FOLDER; DIR unless given\n"
    "                    lodestar64-sim --fleet captures --report out -- 'x|0|C:\\Pkg'\n"
    "  --shard I/N     (with --fleet) replay only the I-th of N parts of the fleet (I from 0),\n"
    "                  parted by a hash of the capture names\n"
    "                    lodestar64-sim --fleet captures --shard 0/8 -- 'x|0|C:\\Pkg'\n"
    "  --merge-reports OUT\n"
    "                  merge the report folders of a fleet's shards into OUT: the report of\n"
    "                  the whole fleet\n"
    "                    lodestar64-sim --merge-reports all shard0 shard1\n"
    "  --check FILE    check a machine file and say what it holds; runs nothing\n"
    "                    lodestar64-sim --check pc.json\n"
    "  --list-ids      print the compiled-in ID tables (catalogue, spared and removable\n"
    "                  products) as JSON\n"
    "                    lodestar64-sim --list-ids\n"
    "  --version       print the version\n"
    "                    lodestar64-sim --version\n"
    "  -h, --help      print this text\n"
    "                    lodestar64-sim --help\n"
    "  --              ends the options: what follows goes to the program, even when it\n"
    "                  begins with a dash\n"
    "                    lodestar64-sim -- -i\n";

struct Options {
  std::optional<std::string> machine;
  std::optional<std::string> save;
  std::optional<std::string> journal;
  std::optional<std::string> check;
  bool summary = false;
  std::optional<std::string> summary_file;
  bool list_ids = false;
  bool live = false;
  std::optional<std::string> capture;
  std::optional<std::string> program;
  bool help = false;
  bool version = false;
  std::optional<std::string> fleet;
  std::optional<std::string> jobs;
  std::optional<std::string> report;
  std::optional<std::string> shard;
  std::optional<std::string> merge_reports;
  std::optional<std::string> pool_copies;
  bool per_pc = false;
  bool anonymize = false;
  std::optional<std::string> key_file;
  std::vector<std::u16string> arguments;
};

int UsageError(const std::string& problem) {
  std::cerr << "lodestar64-sim: " << problem << "\n"
            << kUsage << "Try 'lodestar64-sim --help' for more.\n";
  return kUsageError;
}

// --live and --capture read this PC: only where the front end can, and never with --machine.
std::optional<std::string> CheckPreviewOptions(const Options& options) {
  const bool preview = options.live || options.capture;
  if (options.per_pc && !options.capture) return "--per-pc needs --capture";
  if (options.key_file && !options.anonymize) return "--key-file needs --anonymize";
  if (!preview) {
    if (options.program) return "--program needs --live or --capture";
    if (options.anonymize) return "--anonymize needs --live or --capture";
    return std::nullopt;
  }
  if (!PreviewAvailable()) return "--live and --capture need lodestar64-sim.exe on Windows";
  if (options.machine) return "--machine cannot be given with --live or --capture";
  if (options.list_ids) return "--list-ids takes no other option or argument";
  return std::nullopt;
}

// --fleet and --merge-reports stand alone: no machine, no file of a single run.
std::optional<std::string> CheckFleetOptions(const Options& options) {
  const bool single_run = options.machine || options.save || options.journal || options.summary ||
                          options.check || options.list_ids || options.live || options.capture ||
                          options.program || options.per_pc || options.anonymize ||
                          options.key_file;
  if (options.pool_copies) {
    if (single_run || options.fleet || options.merge_reports || options.jobs || options.report ||
        options.shard || !options.arguments.empty()) {
      return "--pool-copies takes no other option or argument";
    }
    return std::nullopt;
  }
  if (!options.fleet) {
    for (const auto& [given, name] :
         {std::pair{&options.jobs, "--jobs"}, std::pair{&options.report, "--report"},
          std::pair{&options.shard, "--shard"}}) {
      if (*given) return std::string(name) + " needs --fleet";
    }
  }
  if (options.merge_reports) {
    if (options.fleet || single_run) return "--merge-reports takes no other option";
    if (options.arguments.empty()) return "--merge-reports needs the shards' report folders";
    return std::nullopt;
  }
  if (!options.fleet) return std::nullopt;
  if (single_run) {
    return "--fleet takes only --jobs, --report, --shard and the installer's arguments";
  }
  if (options.arguments.empty()) return "--fleet needs the installer's arguments (-- ARG...)";
  if (options.jobs) {
    const std::string& jobs = *options.jobs;
    if (jobs.size() > 4 || jobs.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(jobs) == 0) {
      return "--jobs takes a number from 1 to 9999, not \"" + jobs + "\"";
    }
  }
  if (options.shard && !fleet::ParseShard(*options.shard)) {
    return "--shard takes I/N with 0 <= I < N, not \"" + *options.shard + "\"";
  }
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
    // -h is ours only in front: after the first argument of the program it is the program's.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (!arg.starts_with("--")) break;  // the program's own arguments begin here
    if (arg == "--list-ids") {
      options.list_ids = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg == "--summary") {
      options.summary = true;
      continue;
    }
    if (arg.starts_with("--summary=")) {
      options.summary = true;
      options.summary_file = arg.substr(10);
      if (options.summary_file->empty()) return "option --summary= needs a file";
      continue;
    }
    if (arg == "--live") {
      options.live = true;
      continue;
    }
    if (arg == "--per-pc") {
      options.per_pc = true;
      continue;
    }
    if (arg == "--anonymize") {
      options.anonymize = true;
      continue;
    }
    std::optional<std::string>* target = nullptr;
    std::string name = arg.substr(0, arg.find('='));
    if (name == "--machine") target = &options.machine;
    if (name == "--save") target = &options.save;
    if (name == "--journal") target = &options.journal;
    if (name == "--capture") target = &options.capture;
    if (name == "--program") target = &options.program;
    if (name == "--check") target = &options.check;
    if (name == "--fleet") target = &options.fleet;
    if (name == "--jobs") target = &options.jobs;
    if (name == "--report") target = &options.report;
    if (name == "--shard") target = &options.shard;
    if (name == "--merge-reports") target = &options.merge_reports;
    if (name == "--pool-copies") target = &options.pool_copies;
    if (name == "--key-file") target = &options.key_file;
    if (target == nullptr) return "unknown option " + arg;
    const char* needs = name == "--jobs" ? "a number" : name == "--shard" ? "I/N" : "a file";
    if (arg.size() > name.size()) {
      *target = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      *target = argv[++i];
    } else {
      return "option " + name + " needs " + needs;
    }
    if (target->value().empty()) return "option " + name + " needs " + needs;
  }
  for (; i < argc; ++i) options.arguments.push_back(text::ToUtf16(argv[i]));
  if (options.help || options.version) return std::nullopt;  // they answer whatever else is given
  if (auto problem = CheckFleetOptions(options)) return problem;
  const bool runs = options.machine || options.save || options.journal || options.summary ||
                    !options.arguments.empty();
  if (options.list_ids && (runs || options.check)) {
    return "--list-ids takes no other option or argument";
  }
  if (options.check && (runs || options.live || options.capture)) {
    return "--check takes no other option or argument";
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

// One line on what a valid machine file holds.
std::string Contents(const sim::Machine& machine) {
  size_t present = 0, device_faults = 0;
  for (const sim::Device& device : machine.devices) {
    present += device.present ? 1 : 0;
    device_faults += device.faults != sim::DeviceFaults{} ? 1 : 0;
  }
  size_t tools = 0, folders = 0;
  for (const auto& [path, file] : machine.files) {
    tools += file.kind == sim::File::Kind::kTool ? 1 : 0;
    folders += file.kind == sim::File::Kind::kDirectory ? 1 : 0;
  }
  size_t mounted = 0;
  for (const sim::Mount& mount : machine.mounts) {
    // An entry that cannot be looked at (a link that loops) is no host file of the machine.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mount.host_folder, error)) {
      mounted += entry.is_regular_file(error) ? 1 : 0;
    }
  }
  size_t values = 0;
  for (const auto& [key, key_values] : machine.registry) values += key_values.size();
  auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // Hardware that is plugged in counts apart from the nodes: a node removed by a run is not
  // present, while its hardware is.
  const size_t plugged = sim::PluggedHardware(machine).size();
  return count(machine.devices.size(), "device", "devices") + " (" + std::to_string(present) +
         " present, " + std::to_string(device_faults) + " with faults), " +
         std::to_string(plugged) + " plugged in (" + std::to_string(plugged - present) +
         " without a node), " + count(machine.files.size(), "file", "files") + " (" +
         count(tools, "tool", "tools") + ", " + count(folders, "folder", "folders") + "), " +
         count(machine.mounts.size(), "mount", "mounts") + " (" +
         count(mounted, "host file", "host files") + "), " +
         count(machine.registry.size(), "registry key", "registry keys") + " (" +
         count(values, "value", "values") + "), " +
         count(machine.faults.size(), "machine fault", "machine faults");
}

// Writes a file after the run; the reason when that fails.
std::optional<std::string> WriteText(const std::string& path, const std::string& content) {
  errno = 0;
  std::ofstream out(sim::HostPath(path), std::ios::binary | std::ios::trunc);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (out) out.flush();
  if (!out) return Reason(errno);
  out.close();
  if (!out) return Reason(errno);
  return std::nullopt;
}

// The files the run writes when it has ended (--save, --journal, --summary=FILE), tried before
// it starts: opened for writing without changing what they hold, so that a folder that does not
// exist or a file that cannot be written ends the front end before anything runs. A file made
// here for the trial goes again when another target fails.
std::optional<std::string> CheckOutputFiles(const Options& options) {
  std::vector<std::string> targets;
  for (const auto* target : {&options.save, &options.journal, &options.summary_file}) {
    if (*target) targets.push_back(**target);
  }
  std::vector<std::filesystem::path> made;
  for (const std::string& target : targets) {
    const std::filesystem::path path = sim::HostPath(target);
    std::error_code ignored;
    const bool existed = std::filesystem::exists(path, ignored);
    errno = 0;
    std::fstream trial(path, existed ? std::ios::in | std::ios::out | std::ios::binary
                                     : std::ios::out | std::ios::binary);
    if (!trial) {
      const std::string problem = target + ": cannot be written: " + Reason(errno);
      for (const std::filesystem::path& file : made) std::filesystem::remove(file, ignored);
      return problem;
    }
    if (!existed) made.push_back(path);
  }
  return std::nullopt;
}

// The machine of the run: this PC (--live, --capture), a machine file or the sample machine.
sim::Machine LoadMachine(const Options& options) {
  if (options.live || options.capture) {
    PreviewRequest request;
    request.program = options.program;
    request.capture = options.capture;
    request.arguments = options.arguments;
    request.per_pc = options.per_pc;
    if (options.anonymize) {
      fleet::Key key = fleet::ReadKey(options.key_file);
      if (!key.problem.empty()) throw sim::MachineFileError(key.problem);
      if (key.bytes.size() < fleet::kMinimumKeyBytes) {
        throw sim::MachineFileError("the key of --anonymize has " +
                                    std::to_string(key.bytes.size()) + " bytes; give at least " +
                                    std::to_string(fleet::kMinimumKeyBytes));
      }
      request.anonymize_key = std::move(key.bytes);
    }
    return ReadThisPc(request);
  }
  return options.machine ? sim::ReadMachineFile(*options.machine) : sim::SampleMachine();
}

// --pool-copies DIR: the fleet folder converted in place to one copy of each file.
int PoolCopies(const std::string& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(sim::HostPath(folder), error)) {
    std::cerr << "lodestar64-sim: " << folder << ": is no folder\n";
    return kUsageError;
  }
  const fleet::PoolResult result = fleet::PoolFleet(sim::HostPath(folder));
  for (const std::string& problem : result.problems)
    std::cerr << "lodestar64-sim: " << problem << "\n";
  std::cout << "pool: " << result.captures << " captures, " << result.files
            << " copies: " << result.linked << " now linked to " << folder << "/"
            << fleet::kPoolFolder << " (" << result.new_in_pool << " new there), "
            << result.bytes_freed << " bytes freed; " << result.problems.size()
            << " left as they were\n";
  return result.problems.empty() ? 0 : 1;
}

int RunFleet(const Options& options) {
  fleet::FleetRequest request;
  request.folder = sim::HostPath(*options.fleet);
  std::error_code error;
  if (!std::filesystem::is_directory(request.folder, error)) {
    std::cerr << "lodestar64-sim: " << *options.fleet << ": is no folder\n";
    return kUsageError;
  }
  request.report_folder = sim::HostPath(options.report.value_or(*options.fleet));
  request.jobs = options.jobs ? static_cast<unsigned>(std::stoul(*options.jobs))
                              : std::max(1u, std::thread::hardware_concurrency());
  if (options.shard) request.shard = fleet::ParseShard(*options.shard);
  request.arguments = options.arguments;
  return fleet::RunFleet(request);
}

int Main(int argc, char** argv) {
  Options options;
  if (auto problem = ParseOptions(argc, argv, options)) return UsageError(*problem);
  if (options.help) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (options.version) {
    std::cout << "lodestar64-sim " << app::kProgramVersion << " (" << Utf8(kEditionOemName)
              << " edition)\n";
    return 0;
  }
  if (options.list_ids) {
    PrintIdTables();
    return 0;
  }
  if (options.fleet) return RunFleet(options);
  if (options.pool_copies) return PoolCopies(*options.pool_copies);
  if (options.merge_reports) {
    std::vector<std::filesystem::path> shards;
    for (const std::u16string& folder : options.arguments) {
      shards.push_back(sim::HostPath(text::ToUtf8(folder)));
    }
    return fleet::MergeReports(sim::HostPath(*options.merge_reports), shards);
  }
  if (options.check) {
    try {
      const sim::Machine machine = sim::ReadMachineFile(*options.check);
      std::cout << *options.check << ": valid: " << Contents(machine) << "\n";
      return 0;
    } catch (const sim::MachineFileError& error) {
      std::cerr << "lodestar64-sim: " << error.what() << "\n";
      return kUsageError;
    }
  }

  sim::Machine machine;
  try {
    machine = LoadMachine(options);
  } catch (const sim::MachineFileError& error) {
    std::cerr << "lodestar64-sim: " << error.what() << "\n";
    return kUsageError;
  }
  // --capture without the installer's arguments only captures.
  if (options.capture && !options.live && options.arguments.empty()) return 0;

  if (auto problem = CheckOutputFiles(options)) {
    std::cerr << "lodestar64-sim: " << *problem << "\n";
    return kUsageError;
  }

  sim::SetDebugOutputHook([](std::u16string_view message) {
    std::cout.flush();
    standard_output.Check();
    std::cerr << "debug: " << text::ToUtf8(message) << "\n";
    standard_error.Check();
  });
  sim::SetStandardOutputSink([&](std::string_view utf8) {
    std::cout.write(utf8.data(), utf8.size());
    standard_output.Check();
  });
  // A handle the run never closed is a fault of the program: one line each, the run's exit
  // status unchanged.
  sim::SetLeakHook([](const std::vector<std::string>& leaks) {
    std::cout.flush();
    for (const std::string& leak : leaks) std::cerr << "lodestar64-sim: leak: " << leak << "\n";
  });

  const std::optional<sim::Machine> before =
      options.summary ? std::optional<sim::Machine>(machine) : std::nullopt;
  int exit_code;
  {
    // The run's steps and the INF pass's verdicts go into the journal, which the summary reads.
    sim::JournalNotes notes;
    diag::RunObserverScope observing(&notes);
    sim::MachineScope scope(machine);
    exit_code = RunLodestar64(options.arguments);
  }
  std::cout.flush();

  if (options.summary) {
    const std::string account =
        Summarise({options.arguments, *before, machine, machine.journal, exit_code});
    if (!options.summary_file) {
      std::cerr << "\n" << account;
    } else if (auto reason = WriteText(*options.summary_file, account)) {
      std::cerr << "lodestar64-sim: " << *options.summary_file << ": cannot be written: " << *reason
                << "\n";
      exit_code = kOutputError;
    }
  }

  // Each file is tried even when another failed: what can be kept is kept.
  if (options.journal) {
    if (auto reason = WriteText(*options.journal, sim::SerializeJournal(machine.journal))) {
      std::cerr << "lodestar64-sim: " << *options.journal << ": cannot be written: " << *reason
                << "\n";
      exit_code = kOutputError;
    }
  }
  if (options.save) {
    try {
      sim::WriteMachineFile(machine, *options.save);
    } catch (const sim::MachineFileError& error) {
      std::cerr << "lodestar64-sim: " << error.what() << "\n";
      exit_code = kOutputError;
    }
  }
  return exit_code;
}

// Standard output or standard error that lost what was written to them: the first says so on
// standard error; either makes the status kOutputError whatever else happened.
int WithOutputChecked(int status) {
  std::cout.flush();
  standard_output.Check();
  std::cerr.flush();
  standard_error.Check();
  if (standard_output.failed) {
    std::cerr << "lodestar64-sim: standard output: cannot be written: "
              << Reason(standard_output.error) << "\n";
  }
  return standard_output.failed || standard_error.failed ? kOutputError : status;
}

int GuardedMain(int argc, char** argv) {
  try {
    return WithOutputChecked(Main(argc, argv));
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "lodestar64-sim: " << error.what() << "\n";
    return kInternalError;
  }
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
  return GuardedMain(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return GuardedMain(argc, argv); }
#endif
