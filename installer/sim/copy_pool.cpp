#include "sim/copy_pool.h"

#include <fstream>
#include <sstream>

#include "platform/sim/capture_folder.h"
#include "platform/sim/host_path.h"
#include "sim/digest.h"
#include "sim/fleet.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPartial = ".partial";
constexpr unsigned kMaxGenerations = 100000;

bool ReadAll(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  bytes = text.str();
  return true;
}

// The files a capture listed in its subfolders ("inf-store/oem3.inf"); the list's first line is
// its header.
std::vector<std::string> ListedCopies(const fs::path& capture) {
  std::vector<std::string> copies;
  std::ifstream in(capture / sim::kCaptureListFile, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return copies;
  while (std::getline(in, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos || slash == 0 || line.find('/', slash + 1) != std::string::npos)
      continue;
    if (line.find('\\') != std::string::npos || line.starts_with("../") ||
        line.find("/..") != std::string::npos)
      continue;
    copies.push_back(line);
  }
  return copies;
}

// A link of what a partial name was meant to become, left by a run that was stopped: it is
// ours (only this code makes such names in the pool) and holds nothing that is not elsewhere.
void RemoveLeftovers(const fs::path& pool) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(pool, error)) {
    if (sim::HostPathText(entry.path().filename()).find(kPartial) != std::string::npos) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace

void PoolCapture(const fs::path& fleet_folder, const fs::path& capture, PoolResult& result) {
  const fs::path pool = fleet_folder / kPoolFolder;
  std::error_code error;
  fs::create_directories(pool, error);
  if (error) {
    result.problems.push_back(sim::HostPathText(pool) + ": cannot be made: " + error.message());
    return;
  }
  ++result.captures;
  for (const std::string& listed : ListedCopies(capture)) {
    const fs::path copy = capture / sim::HostPath(listed);
    // A subfolder that is a link leads out of the capture: what it names is no one's copy.
    if (!fs::is_directory(fs::symlink_status(copy.parent_path(), error))) continue;
    auto problem = [&](const std::string& why) {
      result.problems.push_back(sim::HostPathText(copy) + ": left as it is: " + why);
    };
    const fs::file_status status = fs::symlink_status(copy, error);
    if (!fs::is_regular_file(status)) continue;  // gone, or not a plain file: nothing to share
    ++result.files;
    std::string bytes;
    if (!ReadAll(copy, bytes)) {
      problem("cannot be read");
      continue;
    }
    // A file system bounds the links of one file (NTFS 1023, ext4 65000): past that, the same
    // bytes go on in the pool under "HASH.2", "HASH.3", ...
    const std::string hash = Hex(Sha256(bytes));
    bool done = false;
    for (unsigned generation = 1; !done && generation <= kMaxGenerations; ++generation) {
      const std::string name = generation == 1 ? hash : hash + "." + std::to_string(generation);
      const fs::path pooled = pool / name;
      if (!fs::exists(fs::symlink_status(pooled, error))) {
        // The copy itself becomes the pool's file: a new name for the same bytes.
        const fs::path partial = pool / (name + kPartial);
        fs::remove(partial, error);
        fs::create_hard_link(copy, partial, error);
        if (!error) fs::rename(partial, pooled, error);
        if (error) {
          std::error_code ignored;
          fs::remove(partial, ignored);
          problem("this folder cannot hold hard links: " + error.message());
        } else {
          ++result.new_in_pool;
        }
        done = true;
        break;
      }
      if (fs::equivalent(copy, pooled, error)) {
        done = true;
        break;
      }
      // The pool's file must hold these very bytes: one changed since would change them all.
      std::string pooled_bytes;
      if (!ReadAll(pooled, pooled_bytes) || pooled_bytes != bytes) {
        problem(sim::HostPathText(pooled) + " does not hold the bytes its name says");
        done = true;
        break;
      }
      const fs::path partial = pool / (name + "." + sim::HostPathText(copy.filename()) + kPartial);
      fs::remove(partial, error);
      fs::create_hard_link(pooled, partial, error);
      if (error == std::errc::too_many_links) continue;  // the next generation
      if (!error) fs::rename(partial, copy, error);      // replaces the copy at once
      if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        problem("cannot be linked to the pool: " + error.message());
        done = true;
        break;
      }
      ++result.linked;
      result.bytes_freed += bytes.size();
      done = true;
    }
    if (!done) problem("the pool holds too many files of these bytes");
  }
}

PoolResult PoolFleet(const fs::path& fleet_folder) {
  PoolResult result;
  std::error_code error;
  if (fs::exists(fleet_folder / kPoolFolder, error)) RemoveLeftovers(fleet_folder / kPoolFolder);
  for (const Found& found : FindCaptures(fleet_folder)) {
    if (!found.unreadable.empty()) {
      result.problems.push_back(found.name + ": " + found.unreadable);
      continue;
    }
    PoolCapture(fleet_folder, fleet_folder / sim::HostPath(found.name), result);
  }
  return result;
}

}  // namespace fleet
