// The sender line of a message: "SET SOURCE = " + ID, put in front when sending and split off
// when receiving.
#include <string>

#include <qen/interface_files.h>
#include "common/text.h"
#include "interface/internal/interface_state.h"

namespace qen::interface_files {

namespace {

constexpr std::string_view kSourcePrefix = "SET SOURCE";

void RemoveLeadingCrLf(std::string& text) {
  if (text.starts_with(text::kCrLf)) text.erase(0, 2);
}

void RemoveTrailingCrLf(std::string& text) {
  if (text.ends_with(text::kCrLf)) text.erase(text.size() - 2);
}

}  // namespace

std::string InterfaceFiles::AddMessageSource(std::string& source, const std::string& text) {
  if (text::Trim(text).empty()) return {};
  std::string trimmed = text::Trim(source);
  if (trimmed.empty() || trimmed == "0.0.0.0") source = state_->LocalId();
  return "SET SOURCE = " + source + std::string(text::kCrLf) + text;
}

SourcedMessage InterfaceFiles::SplitMessageSource(const std::string& message) {
  SourcedMessage split;
  if (text::ToUpper(std::string_view(message).substr(0, 10)) == kSourcePrefix) {
    size_t line_end = message.find(text::kCrLf);
    size_t first_line = line_end == std::string::npos ? message.size() : line_end;
    size_t equals = message.find('=');
    // The source stands between the first "=" and the end of the first line; a first line
    // without "=" (or a message without any line break) must not read beyond it.
    size_t from = equals < first_line ? equals + 1 : 0;
    split.Source = text::Trim(std::string_view(message).substr(from, first_line - from));
    if (line_end != std::string::npos) {
      split.Text = text::Trim(std::string_view(message).substr(line_end + 2));
      RemoveLeadingCrLf(split.Text);
      RemoveTrailingCrLf(split.Text);
    }
  } else {
    split.Source = state_->LocalId();
    split.Text = message;
  }
  state_->current = split;
  return split;
}

const SourcedMessage& InterfaceFiles::CurrentMessage() const { return state_->current; }

std::string InterfaceFiles::StripLineBreaks(std::string& text) {
  RemoveLeadingCrLf(text);
  RemoveTrailingCrLf(text);
  return text::Trim(text);
}

}  // namespace qen::interface_files
