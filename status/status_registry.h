// The status registry: the STATUS databank that all programs of the family share (who runs,
// since when, from where), its size guard with the maintenance program "Upkeep", the local ID
// and pulse, and starting an application from its registered path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "databank/databank.h"
#include "interface/interface_files.h"
#include "platform/platform.h"

namespace tovik::status {

inline constexpr int64_t kGuardThreshold = 30720;
inline constexpr int64_t kReleaseThreshold = 51200;

class StatusRegistry : public interface::LocalIdSource {
 public:
  StatusRegistry(databank::Databank& data, interface::InterfaceFiles& files,
                 platform::Platform& platform);
  ~StatusRegistry() override;
  StatusRegistry(const StatusRegistry&) = delete;
  StatusRegistry& operator=(const StatusRegistry&) = delete;

  // --- STATUS databank and size guard.
  void LocateStatusDatabank();
  void TrimStatusLog(bool keep_previous);
  const std::string& StatusPath() const;
  bool StatusLogging() const;

  // --- Registration and lookups.
  void RegisterApplication(const std::string& app);
  void UnregisterApplication(const std::string& app);
  void RegisterAdditionalInfo(const std::string& app, const std::string& name,
                              const std::string& value);
  std::string RetrieveAdditionalInfo(const std::string& app, const std::string& name);
  std::string RetrieveLocalId() override;
  int32_t RetrievePulse();
  std::string RetrieveRunDate(const std::string& app);
  std::string RetrieveRunTime(const std::string& app);
  std::string RetrieveRunPath(const std::string& app);

  // --- Run state.
  bool IsInstalled(const std::string& app);
  bool IsRunning(const std::string& app);
  void RunApplication(const std::string& app, int32_t window_style);
  void EnsureApplicationRunning(const std::string& app, int32_t window_style);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovik::status
