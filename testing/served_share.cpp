// A folder served as a network share on this computer's own disk, for the tests of network paths.
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/test_platform.h"

namespace tovik::testing {

bool ServeAsShare(TestPlatform& tp, const std::string& folder) {
  const std::string server = tp.prefix.host_dir() + "/dosdevices/unc/server";
  std::error_code ignored;
  std::filesystem::create_directories(server, ignored);
  std::filesystem::create_directory_symlink(tp.real_fs.HostPath(folder), server + "/fam", ignored);
  return std::filesystem::is_directory(tp.real_fs.HostPath(kServedShare), ignored) &&
         !tp.real_fs.OnSharedFileSystem(kServedShare);
}

bool IsLateFileTakenWhole(TestPlatform& tp, const std::string& folder, const std::string& file_name,
                          const std::string& name) {
  const std::string size = std::to_string(tp.prefix.Read(folder + "\\" + name).size());
  return name.rfind(file_name + ".late-" + size + "-", 0) == 0;
}

}  // namespace tovik::testing
