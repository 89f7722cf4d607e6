// A temporary drive prefix per test, and the bundle of fakes around it.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "testing/test_platform.h"

namespace tovik::testing {

// create_directory returns false when the name is already taken, so a clash with another test only
// draws a new random number. Other failures throw from the call itself. The limit is tested after
// a failed try, so attempt 101, the 102nd, is the last.
TempPrefix::TempPrefix() {
  std::random_device entropy;
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path dir = temp / ("tovik-test-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(dir)) {
      dir_ = dir.string();
      break;
    }
    if (attempt > 100) throw std::runtime_error("cannot make a folder in " + temp.string());
  }
  // Needs dir_ in its final form, so it comes after the loop.
  services_ = qen::platform::MakeServices(qen::platform::ServicesOptions::OnDrives(dir_));
}

TempPrefix::~TempPrefix() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the whole test run.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TempPrefix::Host(const std::string& windows_path) {
  return services_->HostPathAsWritten(windows_path);
}

std::string TempPrefix::WindowsPath(const std::string& host_path) {
  return services_->platform().fs.WindowsPath(host_path);
}

std::string TempPrefix::Read(const std::string& windows_path) {
  std::ifstream in(Host(windows_path), std::ios::binary);
  if (!in) return "";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> TempPrefix::EntryBodies(const std::string& windows_path) {
  const std::string content = Read(windows_path);
  std::vector<std::string> entries;
  size_t pos = 0;
  while (pos < content.size()) {
    // A last line without CR LF runs to the end of the content, and pos then passes size() and
    // stops the loop. "---a\r\nx\r\n---b" gives two bodies, "x\r\n" and "". Lines ahead of the
    // first "---" are dropped.
    size_t end = content.find("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(pos, end - pos);
    if (line.rfind("---", 0) == 0) {
      entries.emplace_back();
    } else if (!entries.empty()) {
      entries.back() += line + "\r\n";
    }
    pos = end + 2;
  }
  return entries;
}

std::string TempPrefix::Value(const std::string& windows_path, const std::string& key) {
  const std::string content = Read(windows_path);
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(pos, end - pos);
    const size_t eq = line.find('=');
    // The text before the first '=' must equal key exactly, case and spaces included, and the
    // first match wins. "K= on " gives "on".
    if (eq != std::string::npos && line.substr(0, eq) == key) {
      const std::string value = line.substr(eq + 1);
      const size_t first = value.find_first_not_of(' ');
      return first == std::string::npos
                 ? ""
                 : value.substr(first, value.find_last_not_of(' ') - first + 1);
    }
    pos = end + 2;
  }
  return "";
}

bool TempPrefix::Exists(const std::string& windows_path) {
  return std::filesystem::is_regular_file(Host(windows_path));
}

void TempPrefix::Write(const std::string& windows_path, const std::string& bytes) {
  const std::filesystem::path host = Host(windows_path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, since writing to an unopened stream sets its error state.
  if (!out) throw std::runtime_error("cannot write " + host.string());
}

// Members are initialised in the header's declaration order, which this list relies on: services
// needs prefix, fs wraps real_fs, and platform refers to the fakes.
TestPlatform::TestPlatform()
    : services(
          qen::platform::MakeServices(qen::platform::ServicesOptions::OnDrives(prefix.host_dir()))),
      real_fs(services->platform().fs),
      fs(real_fs),
      events(clock),
      platform{fs, clock, env, processes, warnings, events} {
  // Goes through real_fs, so fs.calls() still starts at zero.
  real_fs.CreateDirectories("C:\\Prog");
}

}  // namespace tovik::testing
