// The fleet report: one row per capture, built from the replay's journal (never from what the
// run printed), written as report.json, report.csv and one self-contained report.html. The
// files hold nothing that depends on the order the rows came in, the time or the host: the rows
// are sorted by capture name, so that the merge of a fleet's shards is byte for byte the report
// of the whole fleet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/machine.h"

namespace fleet {

using Row = nlohmann::ordered_json;

inline constexpr const char* kReportJson = "report.json";
inline constexpr const char* kReportCsv = "report.csv";
inline constexpr const char* kReportHtml = "report.html";

// The row of a capture that was replayed: the run's exit code and what its journal shows.
// `leaks` are the handles the run never gave back (each is an error of the row).
Row ReplayedRow(const std::string& name, int exit_code, const sim::Journal& journal,
                const std::vector<std::string>& leaks);
// The row of a capture that could not be read ("unreadable") or whose replay ended early
// ("failed"), with the reason.
Row UnreplayedRow(const std::string& name, const std::string& status, const std::string& reason);

// Collects rows from any number of threads and writes the report. Each row goes to a temporary
// file as it comes, so that the memory a fleet needs does not grow with its rows.
class ReportWriter {
 public:
  explicit ReportWriter(std::vector<std::string> arguments);
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Room for this many rows, so that the list of them does not grow past its need.
  void Reserve(size_t rows);
  // Thread-safe. Throws std::runtime_error when the temporary file cannot be written.
  void Add(const Row& row);
  // Rows whose capture was not replayed.
  size_t Unreplayed() const;
  size_t Rows() const;
  // A name given twice (shards that overlap); empty when every name is one row.
  std::string DuplicateName() const;
  // Writes the three files into `folder` (each through a new file renamed over the old one).
  // Throws std::runtime_error naming the file and the reason.
  void Write(const std::filesystem::path& folder);
  // The counts of the report: captures, replayed, not_replayed, exit_codes, restart_needed, ...
  nlohmann::ordered_json Totals() const;

 private:
  // What the writer keeps of a row: where it lies in the temporary file, and its name (in
  // `names_`). The counts go into the totals as the row comes.
  struct Entry {
    uint64_t offset = 0;  // of the row's JSON in the temporary file, its CSV line after it
    uint32_t json_size = 0;
    uint32_t csv_size = 0;
    uint32_t name_offset = 0;
    uint32_t name_size = 0;
  };
  struct Counts {
    uint64_t replayed = 0, restart_needed = 0, devices_removed = 0, inf_copies_deleted = 0,
             tools_started = 0, errors = 0;
    std::map<int, uint64_t> exit_codes;
  };
  std::string_view NameOf(const Entry& entry) const;
  std::string Read(const Entry& entry, bool csv) const;
  nlohmann::ordered_json TotalsLocked() const;

  std::vector<std::string> arguments_;
  mutable std::mutex mutex_;
  std::FILE* spill_ = nullptr;
  uint64_t spill_size_ = 0;
  std::vector<Entry> entries_;
  std::string names_;
  Counts counts_;
};

// A report folder's report.json, read back for a merge: its arguments and rows. Throws
// std::runtime_error naming the file and the problem.
struct ReadBack {
  std::vector<std::string> arguments;
  std::vector<Row> rows;
};
ReadBack ReadReport(const std::filesystem::path& folder);

}  // namespace fleet
