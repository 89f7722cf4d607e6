// Runs a program of the project as a child process for end-to-end tests: feeds its standard
// input, collects its output and exit status. Extra environment variables are added to the
// test's own environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tovik::testing {

struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::pair<std::string, std::string>>& extra_env = {});

}  // namespace tovik::testing
