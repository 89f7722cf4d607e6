// The family's installation of the agent on drive C:, as the agent's end-to-end tests and its
// benchmark lay it out: the root databank naming every file, the status registry with the
// computer's local ID, the features, the function server's databank, and the empty queues.
// Plain data, so that programs outside the tests (the benchmark) can lay it out too.
#pragma once

namespace tovik::testing::installation {

inline constexpr const char* kRoot = "C:\\FileLoc";
inline constexpr const char* kQueue = "C:\\QENC\\PO.POF";
inline constexpr const char* kInbox = "C:\\Tovik\\Tovik.interface.POF";
inline constexpr const char* kSettings = "C:\\Tovik\\Tovik.cfg";  // absent until the agent writes
inline constexpr const char* kStatus = "C:\\TEMP\\STATUS";
inline constexpr const char* kNluInbox = "C:\\NLU\\nlu.POF";
inline constexpr const char* kLocalId = "10.0.0.7";

struct File {
  const char* path;
  const char* content;
};

inline constexpr File kFiles[] = {
    {kRoot,
     "Temporary path=C:\\TEMP\r\n"
     "STATUS=C:\\TEMP\\STATUS\r\n"
     "QENC PO Input=C:\\QENC\\PO.POF\r\n"
     "Tovik interface=C:\\Tovik\\Tovik.interface.POF\r\n"
     "Tovik settings=C:\\Tovik\\Tovik.cfg\r\n"
     "Tovik Features=C:\\Tovik\\Features.Tovik.txt\r\n"
     "QENC Function Server Databank=C:\\QENC\\FunctionServer.txt\r\n"},
    {kStatus, "Local ID=10.0.0.7\r\n"},
    {"C:\\Tovik\\Features.Tovik.txt", "Open the mail=RUN mail.exe\r\n"},
    {"C:\\QENC\\FunctionServer.txt", "Language=C:\\NLU\\nlu.POF\r\n"},
    {kQueue, ""},
    {kInbox, ""},
    {kNluInbox, ""},
};

}  // namespace tovik::testing::installation
