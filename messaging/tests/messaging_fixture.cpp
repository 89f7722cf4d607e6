/*
 * Splits a queue file into its entries, where a line starting with "---" opens an entry and is
 * itself left out.
 */
#include "messaging/tests/messaging_fixture.h"

#include "common/text.h"

namespace qen::messaging::tests {

std::vector<std::string> MessagingTest::Entries(const std::string& queue) {
  std::vector<std::string> entries;
  const std::string content = Read(queue);
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // After an unterminated last line this lands beyond the content, which ends the loop.
    start = end + 2;
    if (line.starts_with("---")) {
      entries.emplace_back();
    } else if (!entries.empty()) {
      entries.back() += line + "\r\n";
    }
  }
  return entries;
}

}  // namespace qen::messaging::tests
