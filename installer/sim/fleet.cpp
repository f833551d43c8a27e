/*
 * Replays the captures below a folder on several threads and gathers one row for each into a
 * report. RunFleet lists them with FindCaptures, keeps those of its shard, and lets the workers
 * draw indexes from a shared counter; Replay turns a capture into a row, whether it ran, failed or
 * could not be read. The report is written once the workers have been joined. MergeReports reads
 * the reports of separate shards back and writes them as one, through the same WriteReport, so
 * both ways end with the same totals and exit codes.
 */
#include "sim/fleet.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "diagnostics/run_notes.h"
#include "platform/sim/capture_folder.h"
#include "platform/sim/hooks.h"
#include "platform/sim/host_path.h"
#include "platform/sim/journal.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_file.h"
#include "sim/copy_pool.h"
#include "sim/report.h"
#include "text/text.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// FNV-1a, 64 bits: fixed by its definition, so every host and every build puts a capture into
// the same shard.
uint64_t NameHash(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  // Taken as unsigned char, so that a byte above 127 in a UTF-8 name hashes alike where char is
  // signed and where it is not.
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  // An empty text is found at every position, so the loop below would not end.
  if (what.empty()) return text;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Where the fleet stands, on standard error: on a terminal one line redrawn with the count, the
// rate and the time left; otherwise a plain line at each tenth of the fleet (counts only, so
// that a log reads the same each time).
class Progress {
 public:
  // The total must not be zero, as Done divides by it; RunFleet makes no Progress for an empty
  // list.
  explicit Progress(size_t total)
      : total_(total), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

  // Called by the workers as they finish; the lock covers the count and the output, so lines do
  // not mix.
  void Done() {
    std::lock_guard lock(mutex_);
    ++done_;
    if (!terminal_) {
      // Prints when the count enters a new tenth: of 25 captures the second gives 20/25 = 0 and
      // stays quiet, the third gives 30/25 = 1 and prints. With fewer than ten captures each one
      // prints.
      if (done_ * 10 / total_ != (done_ - 1) * 10 / total_) {
        std::cerr << "fleet: " << done_ << "/" << total_ << " captures\n";
      }
      return;
    }
    const Clock::time_point now = Clock::now();
    // Redraws at most ten times a second, but the last capture is always drawn, since it also ends
    // the line.
    if (done_ != total_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    const long left = rate > 0 ? static_cast<long>((total_ - done_) / rate + 0.5) : 0;
    constexpr size_t kWidth = 30;
    const size_t filled = done_ * kWidth / total_;
    char line[160];
    std::snprintf(line, sizeof line, "\rfleet: [%s%s] %zu/%zu  %.0f/s  %ld:%02ld left ",
                  std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                  done_, total_, rate, left / 60, left % 60);
    std::cerr << line << (done_ == total_ ? "\n" : "") << std::flush;
  }

 private:
  std::mutex mutex_;
  size_t done_ = 0;
  const size_t total_;
  const bool terminal_;
  const Clock::time_point start_;
  Clock::time_point drawn_;
};

// One capture replayed on this thread's simulated machine. The reasons name the capture by its
// name in the fleet, not by where the fleet lies, so that reports made on other hosts agree.
Row Replay(const Found& found, const FleetRequest& request) {
  if (!found.unreadable.empty()) return UnreplayedRow(found.name, "unreadable", found.unreadable);
  auto relative = [&](std::string reason) {
    // Joining with "" ends the prefix in a separator, which then goes too: for the folder
    // /srv/fleet, "/srv/fleet/pc-7/machine.json" becomes "pc-7/machine.json".
    for (const fs::path& folder : {request.folder, fs::absolute(request.folder)}) {
      reason = Replace(std::move(reason), sim::HostPathText(folder / ""), "");
    }
    return reason;
  };
  sim::Machine machine;
  try {
    machine = sim::ReadMachineFile(
        sim::HostPathText(request.folder / sim::HostPath(found.name) / sim::kCaptureMachineFile));
  } catch (const std::exception& error) {
    return UnreplayedRow(found.name, "unreadable", relative(error.what()));
  }
  std::vector<std::string> leaks;
  // The hook writes into a local vector, so both ways out of the run below must clear it before
  // this function returns.
  sim::SetLeakHook([&](const std::vector<std::string>& more) {
    leaks.insert(leaks.end(), more.begin(), more.end());
  });
  int exit_code = 0;
  ResetProcessState();
  try {
    // As a single run: the steps and the INF pass's verdicts go into the journal.
    sim::JournalNotes notes;
    // Declared after the notes it points to and before the machine's scope: they are destroyed in
    // reverse, and all three are gone before the journal is read for the row.
    diag::RunObserverScope observing(&notes);
    sim::MachineScope scope(machine);
    exit_code = RunLodestar64(request.arguments);
  } catch (const std::exception& error) {
    sim::SetLeakHook({});
    return UnreplayedRow(found.name, "failed", relative(error.what()));
  }
  sim::SetLeakHook({});
  return ReplayedRow(found.name, exit_code, machine.journal, leaks);
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The closing lines, from the report's counts.
void PrintTotals(const nlohmann::ordered_json& totals, const fs::path& report_folder) {
  std::string codes;
  for (const auto& [code, count] : totals["exit_codes"].items()) {
    codes += (codes.empty() ? "" : ", ") + ("exit " + code + ": ") +
             std::to_string(count.get<uint64_t>());
  }
  std::cout << "fleet: " << Plural(totals["captures"], "capture", "captures") << ": "
            << totals["replayed"].get<uint64_t>() << " replayed"
            << (codes.empty() ? "" : " (" + codes + ")") << ", "
            << totals["not_replayed"].get<uint64_t>() << " not replayed, "
            << "restart needed on " << totals["restart_needed"].get<uint64_t>() << "\n"
            << "fleet: report in " << sim::HostPathText(report_folder)
            << " (report.json, report.csv, report.html)\n";
}

// Gives 74 when the report cannot be written, 1 when it is written but some capture was not
// replayed, otherwise 0. A nonzero exit code of a replayed run does not count here.
int WriteReport(ReportWriter& report, const fs::path& folder) {
  try {
    report.Write(folder);
  } catch (const std::exception& error) {
    std::cerr << "lodestar64-sim: " << error.what() << "\n";
    return 74;
  }
  const nlohmann::ordered_json totals = report.Totals();
  PrintTotals(totals, folder);
  return totals["not_replayed"].get<uint64_t>() == 0 ? 0 : 1;
}

std::vector<std::string> Utf8Arguments(const std::vector<std::u16string>& arguments) {
  std::vector<std::string> out;
  for (const std::u16string& argument : arguments) out.push_back(text::ToUtf8(argument));
  return out;
}

}  // namespace

// Takes "0/4" to "3/4"; "4/4", "1/0", "/4" and "1/2/3" give nullopt, the last because a slash is
// no digit.
std::optional<Shard> ParseShard(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  auto number = [](const std::string& digits) -> std::optional<uint32_t> {
    // Nine digits reach 999999999 at most, which fits 32 bits, so stoul below has nothing to throw
    // for.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return static_cast<uint32_t>(std::stoul(digits));
  };
  const auto index = number(text.substr(0, slash));
  const auto count = number(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *index >= *count) return std::nullopt;
  return Shard{*index, *count};
}

// For one count a name falls into exactly one shard, so shards run apart neither overlap nor leave
// a capture out. The count must not be zero; ParseShard refuses that.
bool InShard(const std::string& name, const Shard& shard) {
  return NameHash(name) % shard.count == shard.index;
}

std::vector<Found> FindCaptures(const fs::path& fleet_folder) {
  std::vector<Found> found;
  // Folder by folder, so that one that cannot be listed is a row and the others are searched.
  // A capture is taken as it is listed: only folders that hold captures wait their turn.
  std::vector<fs::path> pending = {fleet_folder};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    auto name_of = [&](const fs::path& path) {
      return sim::GenericHostPathText(path.lexically_relative(fleet_folder));
    };
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      // Links to folders are not followed, so the search cannot run in circles or leave the fleet.
      if (!it->is_directory(ignored) || it->is_symlink(ignored)) continue;
      const fs::path& child = it->path();
      // Asks about the entry itself: a machine file that is a broken link still marks a capture,
      // which then shows up as an unreadable row instead of vanishing.
      if (fs::exists(fs::symlink_status(child / sim::kCaptureMachineFile, ignored))) {
        found.push_back({name_of(child), ""});           // its own folders hold its copies only
      } else if (child != fleet_folder / kPoolFolder) {  // the fleet's one copy of each file
        pending.push_back(child);
      }
    }
    // An error in mid-listing ends the loop above as well; the captures found until then stay, and
    // the folder gets a row of its own.
    if (error) found.push_back({name_of(folder), "cannot be listed: " + error.message()});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  found.shrink_to_fit();
  return found;
}

int RunFleet(const FleetRequest& request) {
  std::vector<Found> captures = FindCaptures(request.folder);
  if (request.shard) {
    std::erase_if(captures, [&](const Found& c) { return !InShard(c.name, *request.shard); });
  }
  ReportWriter report(Utf8Arguments(request.arguments));
  report.Reserve(captures.size());
  std::error_code error;
  // Made before the replays, so that a report folder that cannot be made is known before the long
  // work.
  fs::create_directories(request.report_folder, error);
  if (error) {
    std::cerr << "lodestar64-sim: " << sim::HostPathText(request.report_folder)
              << ": cannot be made: " << error.message() << "\n";
    return 74;
  }
  // A shard may well be empty in a small fleet, and that is a success with an empty report; a
  // whole fleet without captures ends with 1.
  if (captures.empty() && !request.shard) {
    std::cerr << "lodestar64-sim: " << sim::HostPathText(request.folder)
              << ": no capture (a folder holding machine.json) below it\n";
    const int status = WriteReport(report, request.report_folder);
    return status == 0 ? 1 : status;
  }

  std::atomic<size_t> next{0};
  std::optional<Progress> progress;
  if (!captures.empty()) progress.emplace(captures.size());
  std::mutex failure_mutex;
  std::exception_ptr failure;  // the first thing that ended a worker early (the report's file)
  auto work = [&] {
    try {
      // This thread's machines print nowhere: the report is read from their journals.
      sim::SetStandardOutputSink([](std::string_view) {});
      sim::SetDebugOutputHook([](std::u16string_view) {});
      for (size_t i = next++; i < captures.size(); i = next++) {
        report.Add(Replay(captures[i], request));
        progress->Done();
      }
    } catch (...) {
      // Moves the counter past the end, so the other workers finish the capture they have and
      // stop.
      next = captures.size();
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  // Eight jobs for three captures make three workers, two new threads and this one. An empty shard
  // still gets one, which finds nothing to draw and never touches the progress that was not made.
  const unsigned jobs = std::max(1u, std::min<unsigned>(request.jobs, captures.size()));
  std::vector<std::thread> workers;
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  // Read without the lock, as the threads have been joined. Rethrown before the report is written,
  // so a broken-off run leaves no totals that look complete.
  if (failure) std::rethrow_exception(failure);
  return WriteReport(report, request.report_folder);
}

// Needs at least one shard, as the first makes the report and sets the arguments the others must
// match. Nothing is written to the output folder until all shards have been read and checked.
int MergeReports(const fs::path& out, const std::vector<fs::path>& shards) {
  std::optional<ReportWriter> report;
  std::vector<std::string> arguments;
  for (const fs::path& shard : shards) {
    ReadBack back;
    try {
      back = ReadReport(shard);
    } catch (const std::exception& error) {
      std::cerr << "lodestar64-sim: " << error.what() << "\n";
      return 64;
    }
    if (!report) {
      arguments = back.arguments;
      report.emplace(arguments);
    } else if (back.arguments != arguments) {
      std::cerr << "lodestar64-sim: " << sim::HostPathText(shard / kReportJson)
                << ": replays other arguments than the first shard; its rows are not merged\n";
      return 64;
    }
    for (const Row& row : back.rows) report->Add(row);
  }
  // Checked after the rows of all shards are in, since the same name may come from any two of
  // them, and counting it twice would falsify the totals.
  if (const std::string twice = report->DuplicateName(); !twice.empty()) {
    std::cerr << "lodestar64-sim: the capture " << twice
              << " is in more than one shard; the shards overlap and are not merged\n";
    return 64;
  }
  std::error_code error;
  fs::create_directories(out, error);
  if (error) {
    std::cerr << "lodestar64-sim: " << sim::HostPathText(out)
              << ": cannot be made: " << error.message() << "\n";
    return 74;
  }
  return WriteReport(*report, out);
}

}  // namespace fleet
