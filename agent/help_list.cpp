/*
 * Builds the help reply by walking the features databank between a fixed head and an optional last
 * line.
 */
#include "agent/help_list.h"

#include "agent/texts.h"
#include "common/text.h"

namespace tovik::agent {

std::string BuildHelpList(qen::databank::Databank& data, const std::string& features_databank,
                          bool any_question) {
  std::string list = kHelpHead;
  for (int32_t line = 1;; ++line) {
    const qen::databank::DatabankEntry entry = data.QueryByLineNumber(features_databank, line);
    if (entry.Key.empty()) break;
    list += kHelpFeaturePrefix + entry.Key + std::string(qen::text::kCrLf);
  }
  if (any_question) list += kHelpAnyQuestion;
  return kHelpReplyPrefix + list;
}

}  // namespace tovik::agent
