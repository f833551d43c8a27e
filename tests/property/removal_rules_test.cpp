// Property test of the removal rules: on generated machines, every device an install, a removal
// or a removal after an install takes away and every file it deletes must qualify by the rules,
// every qualifying one must go, and the exit code must be the one the rules give.
//
//   LODESTAR_PROPERTY_MACHINES  how many machines (default: a few hundred, fewer under sanitizers)
//   LODESTAR_PROPERTY_SEED      the first machine's seed; machine k has seed + k
//   LODESTAR_PROPERTY_ODD_NAMES 1 or 0: generate store INF names with blanks, &, % or ^
//   LODESTAR_PROPERTY_DEL_SIBLINGS 1 or 0: generate locked INF files beside oemN.x.inf
//
// A failing machine is printed as a machine file and written beside the test, with the
// lodestar64-sim command lines that replay it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "platform/sim/machine_file.h"
#include "property/machine_generator.h"
#include "property/removal_model.h"
#include "support/sim_run.h"
#include "text/text.h"

#ifndef LODESTAR_PROPERTY_DEFAULT_MACHINES
#define LODESTAR_PROPERTY_DEFAULT_MACHINES 300
#endif

namespace property {
namespace {

// Store INF names with blanks, &, % or ^ are generated unless LODESTAR_PROPERTY_ODD_NAMES=0.
constexpr bool kOddStoreNamesByDefault = true;
// A locked INF beside an unrelated oemN.x.inf, where del's "oemN.*" would take both, is
// generated unless LODESTAR_PROPERTY_DEL_SIBLINGS=0.
constexpr bool kLockedInfBesideSameBaseByDefault = true;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 0);
}

std::string Utf8(std::u16string_view s) { return text::ToUtf8(s); }

struct Figures {
  uint64_t machines = 0;
  uint64_t runs = 0;
  uint64_t removals = 0;        // device removals in the journals, each checked
  uint64_t deletions = 0;       // file deletions in the journals, each checked
  uint64_t keptQualifying = 0;  // store files that qualify by content and class but must stay
  uint64_t nonZeroExits = 0;
};

// Compares one run's journal and exit code with the model; returns the differences.
std::string Differences(const Expectation& expect, const RunResult& run, Figures& figures) {
  std::ostringstream out;
  if (run.exit_code != expect.exitCode)
    out << "  exit code " << run.exit_code << ", expected " << expect.exitCode << "\n";

  auto compare = [&](const std::vector<std::u16string>& done, const Verdicts& wanted,
                     const Verdicts& kept, const char* what, uint64_t& counter) {
    std::set<std::u16string> seen;
    for (const std::u16string& entry : done) {
      ++counter;
      const std::u16string key = Key(entry);
      if (!seen.insert(key).second) out << "  " << what << " twice: " << Utf8(entry) << "\n";
      if (wanted.contains(key)) continue;
      const auto reason = kept.find(key);
      out << "  " << what << " but does not qualify: " << Utf8(entry) << " ("
          << (reason == kept.end() ? "not examined by the rules" : reason->second) << ")\n";
    }
    for (const auto& [key, reason] : wanted)
      if (!seen.contains(key))
        out << "  not " << what << ": " << Utf8(key) << " (" << reason << ")\n";
  };
  compare(run.journal.removed_devices, expect.removedDevices, expect.keptDevices, "removed",
          figures.removals);
  compare(run.journal.deleted_files, expect.deletedFiles, expect.keptFiles, "deleted",
          figures.deletions);
  for (const auto& [key, reason] : expect.keptFiles)
    if (reason.starts_with("qualifies")) ++figures.keptQualifying;
  if (run.exit_code != 0) ++figures.nonZeroExits;
  return out.str();
}

std::string KeptQualifying(const Expectation& expect) {
  std::string out;
  for (const auto& [key, reason] : expect.keptFiles)
    if (reason.starts_with("qualifies")) out += "  " + Utf8(key) + " (" + reason + ")\n";
  return out;
}

std::string CommandLines(const RunResult& run) {
  std::string out;
  for (const sim::ProcessRecord& process : run.journal.processes)
    out += "  " + Utf8(process.command_line) + "\n";
  return out;
}

std::string Replay(uint64_t seed, const std::string& run) {
  const std::string file = "property-machine-" + std::to_string(seed) + ".json";
  const std::string install = "lodestar64-sim --machine " + file;
  const std::string args = std::string(" -- '") + "%c|0|" + Utf8(kPackageFolder) + "'";
  std::string i = args, x = args;
  i.replace(i.find("%c"), 2, "i");
  x.replace(x.find("%c"), 2, "x");
  if (run == "install") return install + " --journal journal.json" + i;
  if (run == "removal") return install + " --journal journal.json" + x;
  return install + " --save after-install.json" + i +
         "\n  lodestar64-sim --machine after-install.json --journal journal.json" + x;
}

// Runs install, removal and removal after install on one machine; returns a report of the
// first run that differs from the model, or nothing.
std::string CheckMachine(uint64_t seed, const GeneratorOptions& options, Figures& figures) {
  const sim::Machine generated = GenerateMachine(seed, options);
  const std::u16string folder = kPackageFolder;
  const std::u16string install = u"i|0|" + folder;
  const std::u16string removal = u"x|0|" + folder;
  ++figures.machines;

  struct Step {
    const char* name;
    const std::u16string* request;
    bool onInstalledMachine;
  };
  const Step steps[] = {{"install", &install, false},
                        {"removal", &removal, false},
                        {"removal after install", &removal, true}};
  sim::Machine installed = generated;
  for (const Step& step : steps) {
    sim::Machine fresh = generated;
    sim::Machine& machine = step.onInstalledMachine ? installed : fresh;
    machine.journal = {};
    const Expectation expect =
        step.request == &install ? ExpectInstall(machine, folder) : ExpectRemoval(machine, folder);
    // The install runs on its own copy, which the removal after install then starts from.
    sim::Machine& target = step.request == &install ? installed : machine;
    const RunResult run = RunOnMachine(target, {*step.request});
    ++figures.runs;
    const std::string differences = Differences(expect, run, figures);
    if (differences.empty()) continue;

    const std::string json = sim::SerializeMachine(generated);
    const std::string file = "property-machine-" + std::to_string(seed) + ".json";
    std::ofstream(file) << json;
    std::ostringstream report;
    report << "The removal rules do not hold for machine seed " << seed << ", run '" << step.name
           << "':\n"
           << differences << "Replay (machine written to " << file << "):\n  "
           << Replay(seed, step.name) << "\nQualifying store files the rules keep:\n"
           << KeptQualifying(expect) << "Processes the run started:\n"
           << CommandLines(run) << "Standard output of the run:\n"
           << run.standard_output << "Machine:\n"
           << json << "\n";
    return report.str();
  }
  return {};
}

TEST(RemovalRules, HoldOnGeneratedMachines) {
  const uint64_t machines =
      EnvNumber("LODESTAR_PROPERTY_MACHINES", LODESTAR_PROPERTY_DEFAULT_MACHINES);
  const uint64_t firstSeed = EnvNumber("LODESTAR_PROPERTY_SEED", 20261216);
  GeneratorOptions options;
  options.oddStoreNames =
      EnvNumber("LODESTAR_PROPERTY_ODD_NAMES", kOddStoreNamesByDefault ? 1 : 0) != 0;
  options.lockedInfBesideSameBase =
      EnvNumber("LODESTAR_PROPERTY_DEL_SIBLINGS", kLockedInfBesideSameBaseByDefault ? 1 : 0) != 0;

  // The first failing machine is reported in full, later ones by one line each.
  Figures figures;
  uint64_t failing = 0;
  for (uint64_t k = 0; k < machines; ++k) {
    const std::string failure = CheckMachine(firstSeed + k, options, figures);
    if (failure.empty()) continue;
    if (++failing == 1) {
      ADD_FAILURE() << failure;
    } else {
      const size_t second = failure.find('\n', failure.find('\n') + 1);
      std::cout << "[ property ] also failing: " << failure.substr(0, second) << "\n";
    }
  }
  std::cout << "[ property ] seeds " << firstSeed << " to " << firstSeed + machines - 1
            << (options.oddStoreNames ? ", odd store names" : ", no odd store names")
            << (options.lockedInfBesideSameBase ? ", locked INF files beside oemN.x.inf" : "")
            << ": " << figures.machines << " machines, " << figures.runs << " runs, "
            << figures.removals << " device removals and " << figures.deletions
            << " file deletions checked, " << figures.keptQualifying
            << " qualifying store files kept, " << figures.nonZeroExits
            << " runs with exit code 1, " << failing << " failing machines\n";
}

}  // namespace
}  // namespace property
