// qen's rows for the messaging library: send, receive, control commands.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/qen/operation.h"

namespace tovik::cli {

// Sending, receiving and replying share the state of rt.messaging(): ReceiveMessage sets the reply
// target that ReplyTarget reports and SendReply uses. These rows therefore work together only on
// one runtime, in that order, as the lines of one batch do.
void AddMessagingOperations(OperationTable& table) {
  constexpr ArgKind kText = ArgKind::kText;
  constexpr ArgKind kInOut = ArgKind::kTextInOut;

  table.Add({"SendMessage",
             "send-message",
             {{"SOURCE", kInOut}, {"TARGET", kText}, {"TEXT", kText}},
             "send a message line to the function server (empty target) or through it",
             [](qen::Runtime& rt, Args& a) -> Json {
               std::string source = Text(a[0]);
               // Arguments 1 and 2 are only read; the source may be rewritten, so it passes
               // through a local and is copied back after the call succeeds.
               rt.messaging().SendMessage(source, Text(a[1]), Text(a[2]));
               a[0] = source;
               return nullptr;
             }});
  table.Add({"SendReply",
             "send-reply",
             {{"TEXT", kText}},
             "send a message line to the current reply target",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.messaging().SendReply(Text(a[0]));
               return nullptr;
             }});
  table.Add({"TrimConsoleLog",
             "trim-console-log",
             {{"KEEP_PREVIOUS", ArgKind::kBool}},
             "start Console_use.log afresh (keeping the old one as .x, or not) and switch it on",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.messaging().TrimConsoleLog(a[0].get<bool>());
               return nullptr;
             }});
  table.Add({"ReceiveMessage",
             "receive-message",
             {{"NAME", kText}, {"TYPE", ArgKind::kInt}},
             "take the next message for an application (type 0 interface, 1 outbox)",
             [](qen::Runtime& rt, Args& a) -> Json {
               // The number is cast to AppType as it stands, so the enum's values 0 and 1 are part
               // of the command's interface and cannot be renumbered freely.
               return rt.messaging().ReceiveMessage(
                   Text(a[0]), static_cast<qen::messaging::AppType>(a[1].get<int32_t>()));
             }});
  table.Add({"ReplyTarget",
             "reply-target",
             {},
             "where replies go: the source of the last message received",
             [](qen::Runtime& rt, Args&) -> Json { return rt.messaging().ReplyTarget(); }});
  table.Add({"ConvertControlCommand",
             "convert-control-command",
             {{"APP", kText}, {"SOURCE", kInOut}, {"COMMAND", ArgKind::kInt}, {"PARAMETER", kText}},
             "send a numbered shell control command (1 to 9) to the function server",
             [](qen::Runtime& rt, Args& a) -> Json {
               // The source is the second argument here, not the first as in SendMessage, so both
               // the read and the copy back use index 1.
               std::string source = Text(a[1]);
               rt.messaging().ConvertControlCommand(
                   Text(a[0]), source,
                   static_cast<qen::messaging::ControlCommand>(a[2].get<int32_t>()), Text(a[3]));
               a[1] = source;
               return nullptr;
             }});
}

}  // namespace tovik::cli
