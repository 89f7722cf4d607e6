// The family's installation of the agent on drive C:, as the agent's tests and its benchmark lay
// it out: the root databank naming every file, the status registry with the
// computer's local ID, the features, the function server's databank, and the empty queues.
// Plain data, so that programs outside the tests (the benchmark) can lay it out too.
#pragma once

#include <array>
#include <cstddef>

namespace tovik::testing::installation {

inline constexpr const char* kRoot = "C:\\FileLoc";
inline constexpr const char* kQueue = "C:\\QENC\\PO.POF";
inline constexpr const char* kInbox = "C:\\Tovik\\Tovik.interface.POF";
inline constexpr const char* kSettings = "C:\\Tovik\\Tovik.cfg";  // absent until the agent writes
inline constexpr const char* kStatus = "C:\\TEMP\\STATUS";
inline constexpr const char* kNluInbox = "C:\\NLU\\nlu.POF";
inline constexpr const char* kFunctionServerDb = "C:\\QENC\\FunctionServer.txt";
inline constexpr const char* kLocalId = "10.0.0.7";

struct File {
  const char* path;
  const char* content;
};

// The root databank as an agent's first start finds it: the temporary path, the registry, the
// function server's queue and the agent's inbox. The agent's unit tests start from it and see
// the agent record its defaults for the rest.
inline constexpr char kFirstStartRoot[] =
    "Temporary path=C:\\TEMP\r\n"
    "STATUS=C:\\TEMP\\STATUS\r\n"
    "QENC PO Input=C:\\QENC\\PO.POF\r\n"
    "Tovik interface=C:\\Tovik\\Tovik.interface.POF\r\n";
// What an installed agent's root databank names besides: its settings, its features and the
// function server's databank.
inline constexpr char kInstalledRootLines[] =
    "Tovik settings=C:\\Tovik\\Tovik.cfg\r\n"
    "Tovik Features=C:\\Tovik\\Features.Tovik.txt\r\n"
    "QENC Function Server Databank=C:\\QENC\\FunctionServer.txt\r\n";

// Two texts as one, at compile time (the array ends with the terminating zero).
template <size_t A, size_t B>
constexpr std::array<char, A + B - 1> Joined(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> out{};
  for (size_t i = 0; i + 1 < A; ++i) out[i] = a[i];
  for (size_t i = 0; i < B; ++i) out[A - 1 + i] = b[i];
  return out;
}
inline constexpr auto kInstalledRoot = Joined(kFirstStartRoot, kInstalledRootLines);
inline constexpr const char* kStatusContent = "Local ID=10.0.0.7\r\n";

inline constexpr File kFiles[] = {
    {kRoot, kInstalledRoot.data()},
    {kStatus, kStatusContent},
    {"C:\\Tovik\\Features.Tovik.txt", "Open the mail=RUN mail.exe\r\n"},
    {kFunctionServerDb, "Language=C:\\NLU\\nlu.POF\r\n"},
    {kQueue, ""},
    {kInbox, ""},
    {kNluInbox, ""},
};

}  // namespace tovik::testing::installation
