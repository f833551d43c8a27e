// lodestar64-sim --fleet: one request replayed on every capture of a folder, by a pool of worker
// threads in this process (each thread runs its own simulated machine), into one report.
// --shard splits a fleet into disjoint parts by a hash of the capture names, so that other
// programs (GNU parallel, a Kubernetes Indexed Job) can run the parts anywhere; --merge-reports
// joins their report folders into the report of the whole fleet, byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

struct Shard {
  uint32_t index = 0;  // from 0
  uint32_t count = 1;
};

// "I/N" with 0 <= I < N; nothing when the text is not that.
std::optional<Shard> ParseShard(const std::string& text);
// Whether the capture `name` belongs to the shard: by a hash of the name alone, so the same
// capture falls into the same part whatever else the fleet holds.
bool InShard(const std::string& name, const Shard& shard);

// A capture found under the fleet folder: its name (the folder's path relative to the fleet
// folder, with "/"), or a folder that could not be listed with the reason.
struct Found {
  std::string name;        // the folder is the fleet folder / name
  std::string unreadable;  // empty: a capture
};
// Every folder below `fleet_folder` holding a machine.json, sorted by name; the search does not
// go into a capture's own folders, nor through symbolic links.
std::vector<Found> FindCaptures(const std::filesystem::path& fleet_folder);

struct FleetRequest {
  std::filesystem::path folder;
  std::filesystem::path report_folder;
  unsigned jobs = 1;
  std::optional<Shard> shard;
  std::vector<std::u16string> arguments;
};

// Replays the request on every capture and writes the report. Progress goes to standard error
// (a bar on a terminal, plain lines otherwise), the closing lines to standard output. Returns
// the exit status: 0 every capture was replayed, 1 one could not be (or none was found), 74
// the report could not be written.
int RunFleet(const FleetRequest& request);

// Merges the report folders of a fleet's shards into `out`: 0, 1 as RunFleet, 64 when a folder
// is no report or the shards do not fit together, 74 when the report cannot be written.
int MergeReports(const std::filesystem::path& out,
                 const std::vector<std::filesystem::path>& shards);

}  // namespace fleet
