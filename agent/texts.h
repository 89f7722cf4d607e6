// The agent's own texts: its name, captions, replies and the lines of its help list. They are
// read by the shell, the function server and the user, so they stay exactly as they are.
#pragma once

#include <qen/messaging.h>

namespace tovik::agent {

inline constexpr const char* kAppName = "Tovik";
inline constexpr qen::messaging::AppType kAppType = qen::messaging::AppType::kInterface;
inline constexpr const char* kIdName = "ID";
inline constexpr const char* kIdValue = "Tovik QEN guidance program v102";

// Root databank keys and the defaults written back under them (after the program directory).
inline constexpr const char* kSettingsKey = "Tovik settings";
inline constexpr const char* kSettingsDefault = "\\Tovik.cfg";
inline constexpr const char* kFunctionServerKey = "QENC Function Server Databank";
inline constexpr const char* kFeaturesKey = "Tovik Features";
inline constexpr const char* kFeaturesDefault = "\\Features.Tovik.txt";

inline constexpr const char* kFunctionServer = "0.0.0.0";
inline constexpr const char* kAnnouncement = "Shell: Return,Tovik:Checks up";
inline constexpr const char* kGoodbye = "User: Bye!";

// Captions.
inline constexpr const char* kCaptionAttentive = "Tovik -- Ears perked up";
inline constexpr const char* kCaptionReadyPrefix = "Tovik -- Ready (";
inline constexpr const char* kCaptionReadySuffix = "%)";
inline constexpr const char* kCaptionBored = "Tovik -- Bored";

// Command words and their replies.
inline constexpr const char* kPing = "!";
inline constexpr const char* kPingReply = "User:!!";
inline constexpr const char* kHelp = "?";
inline constexpr const char* kChecksUp = "CHECKS UP";
inline constexpr const char* kChecksUpReply = "User: Tovik communcation link fully operational";
inline constexpr const char* kBye = "BYE";
inline constexpr const char* kMouseOver = "MOUSEOVER";
inline constexpr const char* kNotUnderstood = "User: ?!";

// Help list.
inline constexpr const char* kHelpHead =
    "Tovik QEN guidance program\r\n"
    "Tovik: Bye\r\n"
    "Tovik: Checks up\r\n"
    "Tovik: Mouseover, anObject\r\n";
inline constexpr const char* kHelpFeaturePrefix = "Tovik: ";
inline constexpr const char* kHelpAnyQuestion = "Tovik: anyQuestion";
inline constexpr const char* kHelpReplyPrefix = "User:";

// The language-understanding handler: the function server databank entry whose value holds
// this text, and what goes in front of a message handed to it.
inline constexpr const char* kNluSearch = "NLU";
inline constexpr const char* kNluPrefix = "Tovik,";

// The mouse-over record in the settings databank.
inline constexpr const char* kMouseTimeKey = "Last MouseOver timer value";
inline constexpr const char* kMouseTypeKey = "Last MouseOver type";
inline constexpr const char* kMouseStopped = "User: The mouse stopped on ";

}  // namespace tovik::agent
