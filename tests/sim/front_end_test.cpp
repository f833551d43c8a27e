#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// CTest runs the tests of this file in parallel processes: each gets its own scratch names.
fs::path ScratchPath(const std::string& name) {
  return fs::temp_directory_path() / (name + "." + std::to_string(getpid()));
}

struct FrontEndRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the front end with shell-quoted arguments.
FrontEndRun RunFrontEnd(const std::string& args) {
  fs::path err_file = ScratchPath("lodestar_sim_stderr.txt");
  std::string command = std::string(LODESTAR64_SIM) + " " + args + " 2>" + err_file.string();
  FILE* pipe = popen(command.c_str(), "r");
  FrontEndRun run{};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  std::stringstream err;
  err << in.rdbuf();
  run.err = err.str();
  return run;
}

TEST(FrontEnd, ListIdsPrintsTheTablesAsJson) {
  FrontEndRun run = RunFrontEnd("--list-ids");
  EXPECT_EQ(run.status, 0);
  nlohmann::json ids = nlohmann::json::parse(run.out);
  EXPECT_EQ(ids["edition"], "Halvora");
  EXPECT_EQ(ids["catalogue"].size(), 17u);
  EXPECT_EQ(ids["catalogue"][1]["short_code"], "ad");
  EXPECT_EQ(ids["purge_excluded"].size(), 53u);
  EXPECT_EQ(ids["removable_product_ids"], nlohmann::json({"90B1", "90B2", "9003"}));
  EXPECT_EQ(ids["partner_removable_product_ids"].size(), 2u);
  EXPECT_EQ(ids["protected_product_ids"].size(), 3u);
}

TEST(FrontEnd, BadMachinesAndUsageErrorsEndWithStatus64) {
  fs::path bad = ScratchPath("lodestar_bad_machine.json");
  std::ofstream(bad) << R"({"devices": [{"instance_id": "A\\1", "presnt": true}]})";
  const std::pair<std::string, std::string> cases[] = {
      {"--machine " + bad.string() + " -- 'i|0|C:\\Pkg'",
       bad.string() + ": /devices/0/presnt: unknown member \"presnt\"\n"},
      {"--machine /nonexistent/m.json x", "/nonexistent/m.json: cannot be read\n"},
  };
  for (const auto& [args, message] : cases) {
    FrontEndRun run = RunFrontEnd(args);
    EXPECT_EQ(run.status, 64) << args;
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(run.out, "");
  }
  for (const char* args : {"--bogus", "--save", "--list-ids x"}) {
    FrontEndRun run = RunFrontEnd(args);
    EXPECT_EQ(run.status, 64) << args;
    EXPECT_NE(run.err.find("usage: lodestar64-sim"), std::string::npos) << args;
  }
}

TEST(FrontEnd, RunsSavesAndWritesTheJournal) {
  fs::path dir = ScratchPath("lodestar_front_end");
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string saved = (dir / "after.json").string();
  std::string journal = (dir / "journal.json").string();
  FrontEndRun install =
      RunFrontEnd("--save " + saved + " --journal " + journal + " -- 'i|0|C:\\Drivers\\Pkg'");
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_TRUE(install.out.starts_with("<rlb>oemName=Halvora\n"));
  nlohmann::json j = nlohmann::json::parse(std::ifstream(journal));
  EXPECT_EQ(j["slept_ms"], 1500);
  EXPECT_EQ(j["processes"].back()["command_line"],
            "dpinst64.exe  /LM /SA /SW /F /PATH \"C:\\Drivers\\Pkg");
  // The run log the run wrote is a file of the saved machine.
  nlohmann::json machine = nlohmann::json::parse(std::ifstream(saved));
  EXPECT_TRUE(
      machine["files"]["C:\\Windows\\lodestar64.log"]["text"].get<std::string>().starts_with(
          "\xEF\xBB\xBF=== lodestar64 "));

  FrontEndRun bad_args = RunFrontEnd("--machine " + saved + " -- 'q'");
  EXPECT_EQ(bad_args.status, 2);
  FrontEndRun remove =
      RunFrontEnd("--machine " + saved + " --journal " + journal + " -- 'x|0|C:\\Drivers\\Pkg'");
  EXPECT_EQ(remove.status, 0) << remove.err;
  for (size_t start = 0; start < remove.err.size();) {  // only debugger lines on stderr
    EXPECT_EQ(remove.err.compare(start, 7, "debug: "), 0) << remove.err;
    start = remove.err.find('\n', start) + 1;
    if (start == 0) break;
  }
  j = nlohmann::json::parse(std::ifstream(journal));
  EXPECT_EQ(j["processes"][0]["command_line"], "Vxdclr64.exe");
  EXPECT_FALSE(j["deleted_files"].empty());  // the staged copies went again
  fs::remove_all(dir);
}

}  // namespace
