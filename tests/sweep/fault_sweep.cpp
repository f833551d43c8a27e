// fault-sweep: runs the installer on a machine once to count the calls it makes, then once more
// for every call N and every error Windows documents for that call, with call N refused, and
// checks each run against the machine and the fault-free run:
//   - no crash, no sanitizer report (each run is a child process), no handle left open;
//   - nothing removed or deleted that the fault-free run leaves;
//   - exit code 1 when a removal, a deletion, a tool start or the installation itself did not
//     happen, except for the steps the README names best-effort (the restarts after the
//     installation and the re-enumerations);
//   - a line on standard output carrying the error code whenever the run's effects changed;
//   - the journal and the summary say what the machine shows happened.
//
//   fault-sweep [--quick] [--jobs N] [--findings FILE]
//
// The last line is "fault sweep: R runs, C calls, F faults, K findings"; FILE gets the findings
// as JSON. The exit status is 0 without findings, 1 with findings, 64 on a usage error.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/application.h"
#include "diagnostics/run_notes.h"
#include "platform/port.h"
#include "platform/sim/hooks.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_file.h"
#include "property/machine_generator.h"
#include "sim/summary.h"
#include "text/text.h"

namespace {

using Json = nlohmann::ordered_json;
using text::ToUtf8;

struct Scenario {
  std::string name;
  sim::Machine machine;
  std::vector<std::u16string> arguments;
};

struct Call {
  std::string name;
  std::string text;
};

// What a run did, read from the machine before and after it and from its exit code.
struct Effects {
  int exit_code = 0;
  std::multiset<std::string> removed_devices;
  std::multiset<std::string> deleted_files;
  std::multiset<std::string> created_files;
  std::multiset<std::string> deleted_values;
  std::multiset<std::string> started;    // command lines of the processes that ran
  std::multiset<std::string> restarted;  // best-effort: restarts and re-enumerations
};

struct RunOutcome {
  Effects effects;
  std::string standard_output;
  std::string summary;
  std::vector<std::string> leaks;
  size_t files_deleted = 0;  // as the journal lists them, the run log's own included
  size_t files_created = 0;
  std::vector<std::string> journal_problems;  // where the journal and the machine disagree
  std::vector<Call> calls;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::set<std::string> Paths(const sim::Machine& machine) {
  std::set<std::string> paths;
  // The sweep's machines keep their files in the machine itself, without mounts.
  for (const auto& [path, file] : machine.files) paths.insert(Upper(ToUtf8(path)));
  return paths;
}

std::set<std::string> DeviceIds(const sim::Machine& machine) {
  std::set<std::string> ids;
  for (const sim::Device& device : machine.devices) ids.insert(Upper(ToUtf8(device.instance_id)));
  return ids;
}

std::set<std::string> Values(const sim::Machine& machine) {
  std::set<std::string> values;
  for (const auto& [key, key_values] : machine.registry) {
    for (const auto& [name, value] : key_values) values.insert(Upper(ToUtf8(key + u"\\" + name)));
  }
  return values;
}

template <typename Set>
std::multiset<std::string> Minus(const Set& a, const Set& b) {
  std::multiset<std::string> out;
  for (const std::string& item : a) {
    if (!b.contains(item)) out.insert(item);
  }
  return out;
}

std::string List(const std::multiset<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// The run log is the program's own record of the run, not one of its effects.
bool IsRunLog(const std::string& upper_path) {
  return upper_path.starts_with("C:\\WINDOWS\\LODESTAR64.LOG");
}

// Compares what the journal lists with what the machine shows: the devices it names as removed
// are the ones gone, and its file deletions and creations, applied to the files before the run,
// give the files after it (the run log aside).
void CheckJournal(const sim::Journal& journal, const std::set<std::string>& files_before,
                  const std::set<std::string>& files_after, const Effects& effects,
                  std::vector<std::string>& problems) {
  std::multiset<std::string> removed, values;
  for (const auto& removal : journal.device_removals) {
    removed.insert(Upper(ToUtf8(removal.instance_id)));
  }
  if (removed != effects.removed_devices) {
    problems.push_back("journal device_removals lists [" + List(removed) +
                       "], the machine shows [" + List(effects.removed_devices) + "]");
  }
  for (const auto& deletion : journal.registry_deletions) {
    values.insert(Upper(ToUtf8(deletion.value)));
  }
  if (values != effects.deleted_values) {
    problems.push_back("journal registry_deletions lists [" + List(values) +
                       "], the machine shows [" + List(effects.deleted_values) + "]");
  }
  std::set<std::string> replayed = files_before;
  for (const std::string& path : effects.deleted_files) replayed.erase(path);
  for (const std::string& path : effects.created_files) replayed.insert(path);
  std::set<std::string> shown;
  for (const std::string& path : files_after) {
    if (!IsRunLog(path)) shown.insert(path);
  }
  std::erase_if(replayed, [](const std::string& path) { return IsRunLog(path); });
  if (replayed != shown) {
    problems.push_back(
        "journal file_deletions and created_files do not give the files the machine "
        "holds: listed but not so [" +
        List(Minus(replayed, shown)) + "], so but not listed [" + List(Minus(shown, replayed)) +
        "]");
  }
}

// The devices the run removed: those gone from the machine, and those that came back after
// their removal (their hardware is still plugged in: a re-enumeration or a driver install
// re-creates the node under the same instance ID), once for each time the journal lists the
// removal. A node gone without a removal in the journal, or one listed as removed that is
// neither gone nor re-detected, still shows as a difference in CheckJournal.
std::multiset<std::string> RemovedDevices(const sim::Machine& before, const sim::Machine& after) {
  std::multiset<std::string> listed, back;
  for (const auto& removal : after.journal.device_removals)
    listed.insert(Upper(ToUtf8(removal.instance_id)));
  for (const auto& node : after.journal.redetected_nodes)
    back.insert(Upper(ToUtf8(node.instance_id)));
  std::multiset<std::string> removed;
  const std::multiset<std::string> gone = Minus(DeviceIds(before), DeviceIds(after));
  std::set<std::string> ids(gone.begin(), gone.end());
  for (const std::string& id : listed) {
    if (back.contains(id)) ids.insert(id);
  }
  for (const std::string& id : ids) {
    const size_t times = back.contains(id) ? std::max<size_t>(listed.count(id), 1) : 1;
    for (size_t n = 0; n < times; ++n) removed.insert(id);
  }
  return removed;
}

// The summary's count after `heading`, or -1.
long SummaryCount(const std::string& summary, const std::string& heading) {
  const size_t at = summary.find(heading);
  if (at == std::string::npos) return -1;
  return std::strtol(summary.c_str() + at + heading.size(), nullptr, 10);
}

RunOutcome Run(const Scenario& scenario, const std::optional<sim::Fault>& fault, bool count) {
  sim::Machine machine = scenario.machine;
  if (fault) machine.faults.push_back(*fault);
  const sim::Machine before = machine;
  RunOutcome outcome;
  sim::SetStandardOutputSink([&](std::string_view utf8) { outcome.standard_output += utf8; });
  sim::SetDebugOutputHook([](std::u16string_view) {});
  sim::SetLeakHook([&](const std::vector<std::string>& leaks) { outcome.leaks = leaks; });
  if (count) {
    sim::SetCallObserver([&](uint64_t, std::string_view call, std::u16string_view text) {
      outcome.calls.push_back({std::string(call), ToUtf8(text)});
    });
  }
  int exit_code;
  {
    sim::JournalNotes notes;
    diag::RunObserverScope observing(&notes);
    sim::MachineScope scope(machine);
    exit_code = RunLodestar64(scenario.arguments);
  }
  Effects& effects = outcome.effects;
  effects.exit_code = exit_code;
  const std::set<std::string> files_before = Paths(before), files_after = Paths(machine);
  effects.removed_devices = RemovedDevices(before, machine);
  // Files as the journal lists them, checked against the machine below: a store copy that
  // pnputil deletes and DPInst makes anew is both deleted and created.
  for (const auto& deletion : machine.journal.file_deletions) {
    if (!IsRunLog(Upper(ToUtf8(deletion.path))))
      effects.deleted_files.insert(Upper(ToUtf8(deletion.path)));
  }
  for (const auto& creation : machine.journal.created_files) {
    if (!IsRunLog(Upper(ToUtf8(creation.path))))
      effects.created_files.insert(Upper(ToUtf8(creation.path)));
  }
  effects.deleted_values = Minus(Values(before), Values(machine));
  outcome.files_deleted = machine.journal.file_deletions.size();
  outcome.files_created = machine.journal.created_files.size();
  for (const sim::ProcessRecord& start : machine.journal.process_starts) {
    if (start.started) effects.started.insert(ToUtf8(start.command_line));
  }
  for (const sim::NodeAction& node : machine.journal.restarted_nodes) {
    effects.restarted.insert("restart " + ToUtf8(node.instance_id));
  }
  for (const sim::NodeAction& node : machine.journal.reenumerated_nodes) {
    effects.restarted.insert("re-enumerate " + ToUtf8(node.instance_id));
  }
  for (const std::u16string& change : machine.journal.property_changes) {
    effects.restarted.insert("enable " + ToUtf8(change));
  }
  CheckJournal(machine.journal, files_before, files_after, effects, outcome.journal_problems);
  outcome.summary = Summarise({scenario.arguments, before, machine, machine.journal, exit_code});
  return outcome;
}

// The errors a call is refused with: those Windows documents for it.
struct Refusal {
  uint32_t error = 0;
  std::optional<uint32_t> exit_code;  // CreateProcessW: the tool starts and fails instead
};

std::vector<Refusal> RefusalsOf(const std::string& call) {
  auto errors = [](std::initializer_list<uint32_t> codes) {
    std::vector<Refusal> out;
    for (uint32_t code : codes) out.push_back({code, std::nullopt});
    return out;
  };
  constexpr uint32_t kDenied = port::ERROR_ACCESS_DENIED, kNotFound = port::ERROR_FILE_NOT_FOUND,
                     kSharing = port::ERROR_SHARING_VIOLATION,
                     kMemory = port::ERROR_NOT_ENOUGH_MEMORY,
                     kBuffer = port::ERROR_INSUFFICIENT_BUFFER;
  if (call.starts_with("CM_")) {
    constexpr uint32_t kCrOutOfMemory = 0x02, kCrAccessDenied = 0x33;
    if (call.starts_with("CM_Get_Device_ID")) {
      return errors(
          {kCrAccessDenied, port::CR_NO_SUCH_DEVNODE, kCrOutOfMemory, port::CR_BUFFER_SMALL});
    }
    return errors({kCrAccessDenied, port::CR_NO_SUCH_DEVNODE, kCrOutOfMemory});
  }
  if (call == "alloc") return errors({kMemory});
  if (call == "CreateProcessW") {
    std::vector<Refusal> out = errors({kDenied, kNotFound, kSharing, kMemory});
    out.push_back({0, 1u});
    return out;
  }
  if (call == "CreateFileW" || call == "ReadFile" || call == "WriteFile" || call == "DeleteFileW" ||
      call == "FindFirstFileW" || call == "FindNextFileW" || call == "GetFileAttributesW" ||
      call == "SetFilePointerEx" || call == "GetFileSizeEx" || call == "SetEndOfFile") {
    return errors({kDenied, kNotFound, kSharing, kMemory});
  }
  if (call == "GetModuleFileNameW" || call == "SetupDiGetDeviceRegistryPropertyW" ||
      call == "SetupGetLineTextW" || call == "GetVersionExW") {
    return errors({kDenied, kNotFound, kMemory, kBuffer});
  }
  if (call == "GetModuleHandleW") return errors({port::ERROR_MOD_NOT_FOUND});
  if (call == "GetProcAddress") return errors({port::ERROR_PROC_NOT_FOUND});
  return errors({kDenied, kNotFound, kMemory});
}

// Whether the standard output carries `code` as a hexadecimal number (0x5 or 0x00000005).
bool Carries(const std::string& output, uint32_t code) {
  char pattern[48];
  std::snprintf(pattern, sizeof pattern, "0[xX]0*%X([^0-9A-Fa-f]|$)", code);
  return std::regex_search(output, std::regex(pattern));
}

// An error that says the thing looked for is not there: the program takes it as the machine's
// answer (a missing file, key, value, node or entry point), so what the run then leaves undone is
// no finding of its own.
bool MeansAbsent(const std::string& call, uint32_t error) {
  if (call.starts_with("CM_")) return error == port::CR_NO_SUCH_DEVNODE;
  if (error == port::ERROR_MOD_NOT_FOUND || error == port::ERROR_PROC_NOT_FOUND) return true;
  static const std::set<std::string> kLookups = {
      "GetFileAttributesW", "FindFirstFileW", "FindNextFileW", "RegOpenKeyExW",
      "RegDeleteValueW",    "DeleteFileW",    "CreateFileW",   "SetupDiOpenDeviceInfoW"};
  return error == port::ERROR_FILE_NOT_FOUND && kLookups.contains(call);
}

struct Finding {
  std::string scenario;
  uint64_t call_number = 0;
  std::string call;
  std::string text;
  Json refusal;
  std::string problem;
};

// Checks one run against the fault-free one; the problems found.
std::vector<std::string> Check(const RunOutcome& run, const RunOutcome& base, uint32_t code,
                               bool absent) {
  std::vector<std::string> problems;
  const Effects& e = run.effects;
  const Effects& b = base.effects;
  for (const std::string& leak : run.leaks) problems.push_back("left open: " + leak);
  for (const std::string& problem : run.journal_problems) problems.push_back(problem);
  auto beyond = [&](const char* what, const auto& done, const auto& baseline) {
    const auto extra = Minus(done, baseline);
    if (!extra.empty())
      problems.push_back(std::string(what) + " beyond the fault-free run: " + List(extra));
  };
  beyond("removed", e.removed_devices, b.removed_devices);
  beyond("deleted", e.deleted_files, b.deleted_files);
  beyond("deleted registry values", e.deleted_values, b.deleted_values);

  std::vector<std::string> missing;
  auto lacks = [&](const char* what, const auto& done, const auto& baseline) {
    std::multiset<std::string> left = baseline;
    for (const std::string& item : done) {
      if (auto at = left.find(item); at != left.end()) left.erase(at);
    }
    if (!left.empty()) missing.push_back(std::string(what) + " " + List(left));
  };
  lacks("not removed:", e.removed_devices, b.removed_devices);
  lacks("not deleted:", e.deleted_files, b.deleted_files);
  lacks("not created:", e.created_files, b.created_files);
  lacks("registry values not deleted:", e.deleted_values, b.deleted_values);
  lacks("not started:", e.started, b.started);
  const bool essential_missing = !missing.empty();
  lacks("best-effort step not done:", e.restarted, b.restarted);
  const bool changed = !missing.empty() || e.exit_code != b.exit_code ||
                       e.removed_devices != b.removed_devices ||
                       e.deleted_files != b.deleted_files || e.started != b.started;
  if (essential_missing && e.exit_code == 0 && !absent) {
    problems.push_back("exit code 0 though " + missing.front());
  }
  if (changed && !absent && !Carries(run.standard_output, code)) {
    problems.push_back(
        "the run changed (" +
        (missing.empty() ? "exit code " + std::to_string(e.exit_code) : missing.front()) +
        ") and no line on standard output carries the error code");
  }
  auto count_matches = [&](const char* heading, size_t shown) {
    const long claimed = SummaryCount(run.summary, heading);
    if (claimed != static_cast<long>(shown)) {
      problems.push_back(std::string("summary says \"") + heading + std::to_string(claimed) +
                         "\", the machine shows " + std::to_string(shown));
    }
  };
  count_matches("Devices removed: ", e.removed_devices.size());
  count_matches("Files deleted: ", run.files_deleted);
  count_matches("Files created: ", run.files_created);
  count_matches("Registry values deleted: ", e.deleted_values.size());
  if (changed && !Carries(run.summary, code)) {
    problems.push_back("the run changed and the summary does not name the refused call's code");
  }
  return problems;
}

Json EffectsJson(const Effects& e) {
  auto list = [](const std::multiset<std::string>& items) {
    return Json(std::vector<std::string>(items.begin(), items.end()));
  };
  return {{"exit_code", e.exit_code},         {"removed", list(e.removed_devices)},
          {"deleted", list(e.deleted_files)}, {"created", list(e.created_files)},
          {"values", list(e.deleted_values)}, {"started", list(e.started)},
          {"restarted", list(e.restarted)}};
}

Effects EffectsFrom(const Json& j) {
  auto set = [](const Json& items) {
    std::multiset<std::string> out;
    for (const auto& item : items) out.insert(item.get<std::string>());
    return out;
  };
  Effects e;
  e.exit_code = j["exit_code"].get<int>();
  e.removed_devices = set(j["removed"]);
  e.deleted_files = set(j["deleted"]);
  e.created_files = set(j["created"]);
  e.deleted_values = set(j["values"]);
  e.started = set(j["started"]);
  e.restarted = set(j["restarted"]);
  return e;
}

// Runs `work` in a child process and hands back what it wrote, or why the child failed.
struct ChildResult {
  std::string output;
  std::optional<std::string> failure;  // a crash, a sanitizer report, an exception
};

class Children {
 public:
  explicit Children(size_t jobs) : jobs_(jobs) {}

  // Starts `work` in a child; `done` gets its result when it has ended.
  template <typename Work, typename Done>
  void Start(Work&& work, Done&& done) {
    while (running_.size() >= jobs_) ReapOne();
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error(std::strerror(errno));
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::strerror(errno));
    if (pid == 0) {
      close(pipe_fds[0]);
      std::string out;
      try {
        out = work();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "fault-sweep: exception: %s\n", error.what());
        _exit(3);
      }
      for (size_t at = 0; at < out.size();) {
        const ssize_t n = write(pipe_fds[1], out.data() + at, out.size() - at);
        if (n <= 0) _exit(4);
        at += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(pipe_fds[1]);
    running_[pid] = {pipe_fds[0], std::string(), std::function<void(ChildResult)>(done)};
  }

  void Wait() {
    while (!running_.empty()) ReapOne();
  }

 private:
  struct Running {
    int fd;
    std::string output;
    std::function<void(ChildResult)> done;
  };

  void ReapOne() {
    // Each child writes little; read the oldest child's pipe to its end, then reap it.
    auto it = running_.begin();
    Running& child = it->second;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(child.fd, buffer, sizeof buffer);
      if (n > 0) {
        child.output.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    close(child.fd);
    int status = 0;
    while (waitpid(it->first, &status, 0) < 0 && errno == EINTR) {
    }
    ChildResult result{std::move(child.output), std::nullopt};
    if (WIFSIGNALED(status)) {
      result.failure = std::string("crashed: signal ") + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
      result.failure = "ended with status " + std::to_string(WEXITSTATUS(status)) +
                       " (a sanitizer report or an exception on standard error)";
    }
    auto done = std::move(child.done);
    running_.erase(it);
    done(std::move(result));
  }

  size_t jobs_;
  std::map<pid_t, Running> running_;
};

std::vector<Scenario> Scenarios(bool quick) {
  const std::u16string package = u"C:\\Drivers\\Pkg";
  std::vector<Scenario> scenarios = {
      {"sample install", sim::SampleMachine(), {u"i|0|" + package}},
      {"sample removal", sim::SampleMachine(), {u"x|0|" + package}},
  };
  if (quick) return scenarios;
  const std::u16string folder = property::kPackageFolder;
  for (uint64_t seed : {11u, 12u, 13u}) {
    const bool install = seed % 2 == 1;
    scenarios.push_back(
        {"generated machine " + std::to_string(seed) + (install ? " install" : " removal"),
         property::GenerateMachine(seed, {}),
         {(install ? u"i|0|" : u"x|0|") + folder}});
  }
  return scenarios;
}

int Main(int argc, char** argv) {
  bool quick = false;
  size_t jobs = 2;
  std::optional<std::string> findings_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--findings" && i + 1 < argc) {
      findings_file = argv[++i];
    } else {
      std::cerr << "usage: fault-sweep [--quick] [--jobs N] [--findings FILE]\n";
      return 64;
    }
  }

  size_t runs = 0, calls = 0, faults = 0;
  std::vector<Finding> findings;
  Children children(jobs);
  for (const Scenario& scenario : Scenarios(quick)) {
    // The fault-free run, in a child like every other, so this process stays fresh.
    std::optional<RunOutcome> base;
    children.Start(
        [&] {
          RunOutcome outcome = Run(scenario, std::nullopt, true);
          Json j = {{"effects", EffectsJson(outcome.effects)},
                    {"calls", Json::array()},
                    {"problems", outcome.journal_problems}};
          for (const Call& call : outcome.calls) j["calls"].push_back({call.name, call.text});
          return j.dump();
        },
        [&](ChildResult result) {
          if (result.failure) {
            findings.push_back(
                {scenario.name, 0, "", "", Json(), "fault-free run " + *result.failure});
            return;
          }
          const Json j = Json::parse(result.output);
          base.emplace();
          base->effects = EffectsFrom(j["effects"]);
          for (const auto& call : j["calls"]) base->calls.push_back({call[0], call[1]});
          for (const auto& problem : j["problems"]) {
            findings.push_back({scenario.name, 0, "", "", Json(),
                                "fault-free run: " + problem.get<std::string>()});
          }
        });
    children.Wait();
    ++runs;
    if (!base) continue;
    calls += base->calls.size();
    // The quick sample refuses every seventh call, each with its first error and a tool's
    // failure; the full sweep every call with every error.
    for (size_t n = 1; n <= base->calls.size(); ++n) {
      if (quick && n % 7 != 1) continue;
      const Call& call = base->calls[n - 1];
      std::vector<Refusal> refusals = RefusalsOf(call.name);
      // DPInst's own failure: a result with its failure flag and one package not installed.
      for (Refusal& refusal : refusals) {
        if (refusal.exit_code && call.text.find("dpinst") != std::string::npos)
          refusal.exit_code = 0x80010000u;
      }
      if (quick) refusals.resize(call.name == "CreateProcessW" ? refusals.size() : 1);
      for (const Refusal& refusal : refusals) {
        sim::Fault fault;
        fault.call = "any";
        fault.nth = n;
        fault.error = refusal.error;
        fault.exit_code = refusal.exit_code;
        const uint32_t code = refusal.exit_code ? *refusal.exit_code : refusal.error;
        const bool absent = !refusal.exit_code && MeansAbsent(call.name, refusal.error);
        Json described = refusal.exit_code ? Json{{"exit_code", *refusal.exit_code}}
                                           : Json{{"error", refusal.error}};
        ++runs;
        ++faults;
        children.Start(
            [&, fault, code, absent] {
              const RunOutcome outcome = Run(scenario, fault, false);
              return Json(Check(outcome, *base, code, absent)).dump();
            },
            [&, n, described, name = call.name, text = call.text](ChildResult result) {
              std::vector<std::string> problems;
              if (result.failure) {
                problems.push_back(*result.failure);
              } else {
                problems = Json::parse(result.output).get<std::vector<std::string>>();
              }
              for (const std::string& problem : problems) {
                findings.push_back({scenario.name, n, name, text, described, problem});
              }
            });
      }
    }
    children.Wait();
  }

  Json out = Json::array();
  for (const Finding& finding : findings) {
    out.push_back({{"scenario", finding.scenario},
                   {"call_number", finding.call_number},
                   {"call", finding.call},
                   {"argument", finding.text},
                   {"refusal", finding.refusal},
                   {"problem", finding.problem}});
  }
  if (findings_file) {
    std::ofstream file(*findings_file, std::ios::trunc);
    file << out.dump(2) << "\n";
    if (!file) {
      std::cerr << "fault-sweep: " << *findings_file << ": cannot be written\n";
      return 64;
    }
  }
  std::cout << "fault sweep: " << runs << " runs, " << calls << " calls, " << faults << " faults, "
            << findings.size() << " findings" << std::endl;
  return findings.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
