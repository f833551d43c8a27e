/*
 * Builds entries for a machine's file list; FileOf sets no kind, so it relies on the default kind
 * of sim::File.
 */
#include "support/machine_files.h"

sim::File FileOf(std::string bytes) {
  sim::File file;
  file.bytes = std::move(bytes);
  return file;
}

sim::File ToolFile(std::string kind, uint32_t exitCode) {
  sim::File file;
  file.kind = sim::File::Kind::kTool;
  file.tool = std::move(kind);
  file.exit_code = exitCode;
  return file;
}

sim::File FolderFile() {
  sim::File file;
  file.kind = sim::File::Kind::kDirectory;
  return file;
}
