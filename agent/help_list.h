// The help list: the agent's fixed commands, then one line per feature of the features databank
// in the order of its lines (up to the first line without a key), then "Tovik: anyQuestion"
// when a language-understanding handler takes other questions.
#pragma once

#include <string>

#include <qen/databank.h>

namespace tovik::agent {

// The reply text: "User:" directly followed by the list, lines separated by CR LF.
std::string BuildHelpList(qen::databank::Databank& data, const std::string& features_databank,
                          bool any_question);

}  // namespace tovik::agent
