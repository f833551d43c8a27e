/*
 * Turns the outcome of each capture into a JSON row and gathers the rows into report.json,
 * report.csv and report.html. ReplayedRow and UnreplayedRow build rows with the same members in
 * the same order; ReportWriter::Add stores a row's JSON and CSV text in a temporary file and keeps
 * its place, name and counts in memory. Write sorts that index and copies the texts out, so rows
 * must be added before it runs. ReadReport takes a report.json apart again into arguments and
 * rows. One mutex guards the index, the names, the counts and the temporary file's position.
 */
#include "sim/report.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/sim/host_path.h"
#include "sim/report_page.h"
#include "text/text.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string Utf8(const std::u16string& text) { return text::ToUtf8(text); }

// Compact and the same bytes wherever a row is written again (a merge dumps what it parsed).
std::string Dump(const Json& json) {
  // An indent of -1 keeps a row on one line, which the layout of report.json relies on. The
  // replace handler puts U+FFFD where a string is not valid UTF-8; the default handler would throw
  // and the row would be lost.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only `text` is lowered, so `end` must be given in lower case: "OEM5.INF" ends with u".inf", but
// nothing ends with u".INF".
bool EndsWithNoCase(const std::u16string& text, std::u16string_view end) {
  return text::AsciiLower(text).ends_with(end);
}

std::string Hex8(uint32_t value) {
  // The text needs 11 bytes: "0x", eight digits and the terminator. 259 gives "0x00000103".
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

// One CSV field as RFC 4180 quotes it. A text that a spreadsheet would take for a formula
// (a capture named "=HYPERLINK(...)", say) gets a leading apostrophe, so that opening the
// report runs nothing.
std::string CsvField(const std::string& text, bool is_text) {
  // The apostrophe goes in before the quoting, so that it ends up inside the quotes: =1+1,x
  // becomes '=1+1,x and then "'=1+1,x".
  std::string field = text;
  if (is_text && !field.empty() && std::strchr("=+-@\t\r", field[0]) != nullptr) {
    field = "'" + field;
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The fields must stay in the order of kCsvHeader. The row is const, so a lookup inserts nothing
// and each member read here must already be there. Lists are given as their lengths and a null
// exit code as an empty field: a failed capture PC1 with the reason x gives
// PC1,failed,,no,0,0,0,0,0,x.
std::string CsvLine(const Json& row) {
  auto count = [&](const char* member) { return std::to_string(row[member].size()); };
  const Json& exit_code = row["exit_code"];
  return CsvField(row["name"].get<std::string>(), true) + "," + row["status"].get<std::string>() +
         "," + (exit_code.is_null() ? "" : std::to_string(exit_code.get<int>())) + "," +
         (row["restart_needed"].get<bool>() ? "yes" : "no") + "," + count("devices_removed") + "," +
         count("inf_copies_deleted") + "," + count("tools_started") + "," +
         count("registry_values_deleted") + "," + count("errors") + "," +
         CsvField(row["reason"].get<std::string>(), true) + "\n";
}

constexpr const char* kCsvHeader =
    "name,status,exit_code,restart_needed,devices_removed,inf_copies_deleted,tools_started,"
    "registry_values_deleted,errors,reason\n";

// JSON inside the page's <script> element: a "<" in any string could end the element, so each
// is written as the escape JSON has for it.
std::string ForScript(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// A file written beside its final name and renamed over it: a reader never sees half a report.
class ReportFile {
 public:
  // The suffix is added to the whole path (report.json.partial), which keeps the temporary file in
  // the target's folder, so that the rename stays within one file system. An old .partial file is
  // truncated.
  explicit ReportFile(fs::path path) : path_(std::move(path)), temporary_(path_) {
    temporary_ += ".partial";
    out_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!out_) Fail(errno);
  }
  std::ofstream& Out() { return out_; }
  void Commit() {
    // Buffered bytes may meet a full disk only at the flush or the close, so both are checked
    // before the rename; otherwise a cut-off file could replace a good report.
    out_.flush();
    if (!out_) Fail(errno);
    out_.close();
    if (!out_) Fail(errno);
    std::error_code error;
    fs::rename(temporary_, path_, error);
    if (error) {
      fs::remove(temporary_, error);
      throw std::runtime_error(sim::HostPathText(path_) +
                               ": cannot be written: " + error.message());
    }
  }
  // A stream still open here was not committed, say because an exception passed through Write, and
  // its partial file is removed. After a Commit the stream is closed and nothing is touched. The
  // close comes first because some platforms, Windows among them, refuse to delete an open file.
  ~ReportFile() {
    if (out_.is_open()) {
      out_.close();
      std::error_code ignored;
      fs::remove(temporary_, ignored);
    }
  }

 private:
  [[noreturn]] void Fail(int error) {
    // The message names the final path, the one the user knows. A stream can fail without setting
    // errno, hence the text for zero.
    throw std::runtime_error(sim::HostPathText(path_) + ": cannot be written: " +
                             (error != 0 ? std::strerror(error) : "the stream reported an error"));
  }
  // Must be declared before temporary_, which the constructor initialises from it.
  fs::path path_;
  fs::path temporary_;
  std::ofstream out_;
};

}  // namespace

Row ReplayedRow(const std::string& name, int exit_code, const sim::Journal& journal,
                const std::vector<std::string>& leaks) {
  // Each list starts as an explicit array, so that an empty one is written as [] and not as null,
  // which ReadReport would reject.
  Json devices = Json::array();
  for (const sim::DeviceRemoval& removal : journal.device_removals) {
    devices.push_back({{"instance_id", Utf8(removal.instance_id)},
                       {"name", Utf8(removal.name)},
                       {"step", removal.step}});
  }
  // The store's INF files the run deleted (pnputil, DPInst or the program itself); their PNF
  // files go with them and are not counted apart.
  Json infs = Json::array();
  for (const sim::FileChange& deletion : journal.file_deletions) {
    if (!EndsWithNoCase(deletion.path, u".inf")) continue;
    infs.push_back(
        {{"path", Utf8(deletion.path)}, {"by", Utf8(deletion.by)}, {"step", deletion.step}});
  }
  Json tools = Json::array();
  Json errors = Json::array();
  for (const sim::ProcessRecord& start : journal.process_starts) {
    // A tool that started is listed whatever its exit code; only a start that failed becomes an
    // error here.
    if (start.started) {
      tools.push_back({{"command_line", Utf8(start.command_line)},
                       {"exit_code", start.exit_code},
                       {"step", start.step}});
    } else {
      errors.push_back("could not start " + Utf8(start.command_line) + ": error " +
                       std::to_string(start.error));
    }
  }
  Json values = Json::array();
  for (const sim::RegistryDeletion& deletion : journal.registry_deletions) {
    values.push_back({{"value", Utf8(deletion.value)}, {"step", deletion.step}});
  }
  for (const sim::RefusedCall& refused : journal.refused_calls) {
    std::string text = refused.call + "(" + Utf8(refused.argument) + ")";
    // A refused call that carries an exit code did start a process, so it is worded by that code,
    // in hex (259 reads "started and ended with exit code 0x00000103"); the others give their
    // error number in decimal.
    text += refused.exit_code ? " started and ended with exit code " + Hex8(*refused.exit_code)
                              : " refused with error " + std::to_string(refused.error);
    if (!refused.step.empty()) text += " (" + refused.step + ")";
    errors.push_back(text);
  }
  // A required step that failed without a refused call (a tool's own failure, say) is an error
  // too; where calls were refused, those already say why.
  if (journal.refused_calls.empty()) {
    for (const sim::FailedStep& failed : journal.failed_steps) {
      // A start that failed is listed above already.
      if (failed.operation == "CreateProcess") continue;
      std::string text = failed.operation + "(" + Utf8(failed.object) + ") failed with error " +
                         std::to_string(failed.error);
      if (!failed.step.empty()) text += " (" + failed.step + ")";
      errors.push_back(text);
    }
  }
  for (const std::string& leak : leaks) errors.push_back("leak: " + leak);
  // An ordered_json writes members in the order they were inserted, so this order is the one in
  // the files. UnreplayedRow must keep the same one.
  Json row = Json::object();
  row["name"] = name;
  row["status"] = "replayed";
  row["reason"] = "";
  row["exit_code"] = exit_code;
  row["restart_needed"] = sim::RestartNeeded(journal);
  row["devices_removed"] = devices;
  row["inf_copies_deleted"] = infs;
  row["tools_started"] = tools;
  row["registry_values_deleted"] = values;
  row["errors"] = errors;
  return row;
}

Row UnreplayedRow(const std::string& name, const std::string& status, const std::string& reason) {
  Json row = Json::object();
  row["name"] = name;
  row["status"] = status;
  row["reason"] = reason;
  // Null keeps the capture out of the exit code counts and leaves its CSV field empty; a 0 would
  // read as a run that succeeded.
  row["exit_code"] = nullptr;
  row["restart_needed"] = false;
  // The lists are present though empty, so that CsvLine, Add, ReadReport and the page's script can
  // take their lengths or check their type without a special case.
  for (const char* member : {"devices_removed", "inf_copies_deleted", "tools_started",
                             "registry_values_deleted", "errors"}) {
    row[member] = Json::array();
  }
  return row;
}

ReportWriter::ReportWriter(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)), spill_(std::tmpfile()) {
  if (spill_ == nullptr) {
    throw std::runtime_error(std::string("a temporary file for the report cannot be made: ") +
                             std::strerror(errno));
  }
}

// Closing a file from std::tmpfile also deletes it, so the stored rows last only as long as the
// writer.
ReportWriter::~ReportWriter() {
  if (spill_ != nullptr) std::fclose(spill_);
}

void ReportWriter::Reserve(size_t rows) {
  std::lock_guard lock(mutex_);
  entries_.reserve(rows);
}

void ReportWriter::Add(const Row& row) {
  // The texts are made before the lock is taken, so that threads wait for each other only while a
  // row is appended and counted.
  const std::string name = row["name"].get<std::string>();
  const std::string json = Dump(row);
  const std::string csv = CsvLine(row);
  Entry entry;
  entry.json_size = static_cast<uint32_t>(json.size());
  entry.csv_size = static_cast<uint32_t>(csv.size());

  std::lock_guard lock(mutex_);
  // Entry holds name offsets in 32 bits, so the joined names must stay within UINT32_MAX bytes.
  if (names_.size() + name.size() > UINT32_MAX) {
    throw std::runtime_error("the report's capture names do not fit in its index");
  }
  entry.offset = spill_size_;
  entry.name_offset = static_cast<uint32_t>(names_.size());
  entry.name_size = static_cast<uint32_t>(name.size());
  // std::fseek takes a long, which has 32 bits on some platforms and then limits the file to about
  // 2 GiB. The sizes are subtracted from the limit rather than added to spill_size_, so that the
  // sum cannot wrap.
  if (spill_size_ > static_cast<uint64_t>(LONG_MAX) - json.size() - csv.size()) {
    throw std::runtime_error("the report's temporary file would grow past what can be read back");
  }
  // The seek is needed each time: Read may have moved the position, and C wants a repositioning
  // between reading and writing one stream. It also lets the next row overwrite what a failed
  // write left behind, as spill_size_ has not moved then.
  if (std::fseek(spill_, static_cast<long>(spill_size_), SEEK_SET) != 0 ||
      std::fwrite(json.data(), 1, json.size(), spill_) != json.size() ||
      std::fwrite(csv.data(), 1, csv.size(), spill_) != csv.size()) {
    throw std::runtime_error(std::string("the report's temporary file cannot be written: ") +
                             std::strerror(errno));
  }
  // Moved on only after both texts are written. With 200 bytes of JSON and 50 of CSV, the first
  // row lies at 0, its CSV line at 200, and the next row starts at 250.
  spill_size_ += json.size() + csv.size();
  names_ += name;
  entries_.push_back(entry);

  counts_.replayed += row["status"] == "replayed" ? 1 : 0;
  counts_.restart_needed += row["restart_needed"].get<bool>() ? 1 : 0;
  counts_.devices_removed += row["devices_removed"].size();
  counts_.inf_copies_deleted += row["inf_copies_deleted"].size();
  counts_.tools_started += row["tools_started"].size();
  counts_.errors += row["errors"].size();
  // A null cannot be read as an int, so rows without an exit code are left out of this map.
  if (!row["exit_code"].is_null()) ++counts_.exit_codes[row["exit_code"].get<int>()];
}

// The view points into names_, which may move when Add appends to it, so callers hold mutex_ for
// as long as they use the view. This is also why an Entry keeps offsets and not views.
std::string_view ReportWriter::NameOf(const Entry& entry) const {
  return std::string_view(names_).substr(entry.name_offset, entry.name_size);
}

size_t ReportWriter::Unreplayed() const {
  std::lock_guard lock(mutex_);
  return entries_.size() - counts_.replayed;
}

size_t ReportWriter::Rows() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Sorting views puts equal names side by side without touching the order of entries_. Of several
// repeated names the first in byte order is returned, as a copy that stays valid after the lock is
// released.
std::string ReportWriter::DuplicateName() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string_view> names;
  for (const Entry& entry : entries_) names.push_back(NameOf(entry));
  std::sort(names.begin(), names.end());
  auto twice = std::adjacent_find(names.begin(), names.end());
  return twice == names.end() ? std::string() : std::string(*twice);
}

// The caller must hold mutex_: though const, this moves the position of the shared file. The CSV
// line directly follows the JSON, so for a row at 250 with 200 bytes of JSON it is read from 450.
std::string ReportWriter::Read(const Entry& entry, bool csv) const {
  const uint64_t at = entry.offset + (csv ? entry.json_size : 0);
  std::string bytes(csv ? entry.csv_size : entry.json_size, '\0');
  // A stream may go from writing to reading only after a flush or a seek.
  std::fflush(spill_);
  if (std::fseek(spill_, static_cast<long>(at), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), spill_) != bytes.size()) {
    throw std::runtime_error(std::string("the report's temporary file cannot be read: ") +
                             std::strerror(errno));
  }
  return bytes;
}

Json ReportWriter::Totals() const {
  std::lock_guard lock(mutex_);
  return TotalsLocked();
}

// Apart from Totals because Write already holds mutex_, and a std::mutex must not be locked twice
// by one thread.
Json ReportWriter::TotalsLocked() const {
  Json codes = Json::object();
  // The map is ordered by number, so the codes come out as -1, 0, 2, 10 whatever order the rows
  // arrived in.
  for (const auto& [code, count] : counts_.exit_codes) codes[std::to_string(code)] = count;
  return {{"captures", entries_.size()},
          {"replayed", counts_.replayed},
          {"not_replayed", entries_.size() - counts_.replayed},
          {"exit_codes", codes},
          {"restart_needed", counts_.restart_needed},
          {"devices_removed", counts_.devices_removed},
          {"inf_copies_deleted", counts_.inf_copies_deleted},
          {"tools_started", counts_.tools_started},
          {"errors", counts_.errors}};
}

void ReportWriter::Write(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  // Only the index is sorted; the texts stay where they are and are reached through their offsets.
  // The comparison is by bytes, so it does not depend on a locale. It fixes the order of distinct
  // names only; DuplicateName finds the others.
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return NameOf(a) < NameOf(b); });
  const std::string arguments = Dump(Json(arguments_));
  const std::string totals = Dump(TotalsLocked());

  // One row a line, so that a person (or grep) reads the report a PC at a time.
  ReportFile json(folder / kReportJson);
  json.Out() << "{\"arguments\":" << arguments << ",\n\"totals\":" << totals << ",\n\"pcs\":[";
  for (size_t i = 0; i < entries_.size(); ++i) {
    json.Out() << (i == 0 ? "\n" : ",\n") << Read(entries_[i], false);
  }
  json.Out() << "\n]}\n";

  ReportFile csv(folder / kReportCsv);
  csv.Out() << kCsvHeader;
  // Each stored line already ends with its newline.
  for (const Entry& entry : entries_) csv.Out() << Read(entry, true);

  ReportFile html(folder / kReportHtml);
  // The same JSON as in report.json, escaped for the script element. The totals need no escaping:
  // they hold only fixed member names and numbers.
  html.Out() << kReportPageHead << "<script id=\"fleet-data\" type=\"application/json\">"
             << "{\"arguments\":" << ForScript(arguments) << ",\n\"totals\":" << totals
             << ",\n\"pcs\":[";
  for (size_t i = 0; i < entries_.size(); ++i) {
    html.Out() << (i == 0 ? "\n" : ",\n") << ForScript(Read(entries_[i], false));
  }
  html.Out() << "\n]}</script>\n" << kReportPageTail;

  // The renames wait until all three texts have been put together, so that a stored row that
  // cannot be read back leaves the old files in place, and the ReportFile destructors remove the
  // partial ones.
  json.Commit();
  csv.Commit();
  html.Commit();
}

// The totals in the file are not returned; ReportWriter::Add counts the rows anew. An empty file
// fails in the parser and is reported as not a fleet report.
ReadBack ReadReport(const fs::path& folder) {
  const fs::path path = folder / kReportJson;
  const std::string name = sim::HostPathText(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(name + ": cannot be read: " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  Json report;
  try {
    report = Json::parse(text.str());
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(name + ": not a fleet report: " + error.what());
  }
  ReadBack back;
  try {
    back.arguments = report.at("arguments").get<std::vector<std::string>>();
    // at() throws for a missing member and get() for a wrong type, so the values are read only to
    // check them.
    for (Json& row : report.at("pcs")) {
      // What a row must hold for the report to be written again from it.
      row.at("name").get<std::string>();
      row.at("status").get<std::string>();
      row.at("reason").get<std::string>();
      row.at("restart_needed").get<bool>();
      for (const char* member : {"devices_removed", "inf_copies_deleted", "tools_started",
                                 "registry_values_deleted", "errors"}) {
        // Caught just below, where the file's name is put before it, so the message ends in the
        // name of the faulty member.
        if (!row.at(member).is_array()) throw std::runtime_error(std::string(member));
      }
      back.rows.push_back(std::move(row));
    }
  } catch (const std::exception& error) {
    throw std::runtime_error(name + ": not a fleet report: " + error.what());
  }
  return back;
}

}  // namespace fleet
