// qen's status rows: every status operation is reachable by its name in batch mode and by its
// command on the command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/test_platform.h"
#include "tools/qen/operation.h"

namespace tovik::cli {
namespace {

// Checks the status operations twice: first that the operation table pairs every listed batch name
// with its command, then that they work together in a real batch run. The second test prepares a
// status databank, sends ten calls to one child process and parses one JSON answer per call. The
// calls build on each other through that databank, so their order is part of the test.
TEST(QenStatusRows, EveryStatusOperationHasItsRow) {
  const OperationTable table = BuildOperationTable();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"LocateStatusDatabank", "locate-status-databank"},
      {"TrimStatusLog", "trim-status-log"},
      {"RegisterApplication", "register-application"},
      {"UnregisterApplication", "unregister-application"},
      {"RegisterAdditionalInfo", "register-additional-info"},
      {"RetrieveAdditionalInfo", "retrieve-additional-info"},
      {"RetrieveLocalId", "retrieve-local-id"},
      {"RetrievePulse", "retrieve-pulse"},
      {"RetrieveRunDate", "retrieve-run-date"},
      {"RetrieveRunTime", "retrieve-run-time"},
      {"RetrieveRunPath", "retrieve-run-path"},
      {"IsInstalled", "is-installed"},
      {"IsRunning", "is-running"},
      {"RunApplication", "run-application"},
      {"EnsureApplicationRunning", "ensure-application-running"},
  };
  for (const auto& [name, command] : rows) {
    const Operation* op = table.FindByName(name);
    // ASSERT rather than EXPECT, since the next line dereferences op.
    ASSERT_NE(op, nullptr) << name;
    EXPECT_EQ(op->command, command);
  }
}

TEST(QenStatusRows, BatchRegistersAndLooksUp) {
  testing::TempPrefix prefix;
  // FileLoc names the status databank, and the file is written beforehand so that the local ID and
  // the pulse have known values.
  prefix.Write("C:\\FileLoc", "Temporary path=C:\\Temp\r\nSTATUS=C:\\Temp\\STATUS\r\n");
  prefix.Write("C:\\Temp\\STATUS", "Local ID=10.0.0.7\r\nPulse=2.5\r\n");
  // IsRunning is asked on both sides of UnregisterApplication to show the change, and IsInstalled
  // after it to show that the application still counts as installed. The failing call stands last,
  // so the answers before it can all be required to succeed.
  const auto r = testing::RunChild({QEN_PATH, "batch"},
                                   "[\"RegisterApplication\", \"Tool\"]\n"
                                   "[\"RegisterAdditionalInfo\", \"Tool\", \"ID\", \"v1\"]\n"
                                   "[\"RetrieveAdditionalInfo\", \"Tool\", \"ID\"]\n"
                                   "[\"IsRunning\", \"Tool\"]\n"
                                   "[\"UnregisterApplication\", \"Tool\"]\n"
                                   "[\"IsRunning\", \"Tool\"]\n"
                                   "[\"IsInstalled\", \"Tool\"]\n"
                                   "[\"RetrieveLocalId\"]\n"
                                   "[\"RetrievePulse\"]\n"
                                   "[\"RunApplication\", \"Nobody\", 1]\n",
                                   {{"QEN_PREFIX", prefix.host_dir()}});
  EXPECT_EQ(r.exit_code, 1) << "the last line fails";
  std::vector<nlohmann::json> out;
  // Cuts the output at its line feeds; parse throws on anything that is not JSON, which fails the
  // test.
  for (size_t start = 0; start < r.out.size();) {
    const size_t end = r.out.find('\n', start);
    out.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    start = end + 1;
  }
  // Stops here on a wrong count, because the checks below index up to out[9].
  ASSERT_EQ(out.size(), 10u) << r.out;
  // The bound i + 1 leaves out the last answer, the one meant to fail.
  for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_EQ(out[i]["ok"], true) << out[i];
  // out[n] answers the batch line n, counted from 0: out[2] is RetrieveAdditionalInfo, out[3] and
  // out[5] are the two IsRunning calls.
  EXPECT_EQ(out[2]["result"], "v1");
  EXPECT_EQ(out[3]["result"], true);
  EXPECT_EQ(out[5]["result"], false);
  EXPECT_EQ(out[6]["result"], true);
  EXPECT_EQ(out[7]["result"], "10.0.0.7");
  // The databank holds 2.5, yet the answer is the whole number 2.
  EXPECT_EQ(out[8]["result"], 2);
  EXPECT_EQ(out[9]["ok"], false) << "nothing registered to start";

  // A second process reads the same databank through the command spelling and prints the bare
  // value instead of a JSON object.
  const auto pulse =
      testing::RunChild({QEN_PATH, "retrieve-pulse"}, "", {{"QEN_PREFIX", prefix.host_dir()}});
  EXPECT_EQ(pulse.exit_code, 0) << pulse.err;
  EXPECT_EQ(pulse.out, "2\n");
}

}  // namespace
}  // namespace tovik::cli
