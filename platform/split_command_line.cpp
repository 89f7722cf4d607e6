// Splitting a command line by the Windows rules (those of CommandLineToArgvW).
#include <qen/platform/processes.h>

namespace qen::platform {

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = command_line.size();
  auto blank = [&](size_t k) { return command_line[k] == ' ' || command_line[k] == '\t'; };
  while (i < n && blank(i)) ++i;
  if (i == n) return args;

  // The program name: up to the next quote when it begins with one, else up to a blank;
  // backslashes are plain characters in it.
  std::string program;
  if (command_line[i] == '"') {
    ++i;
    while (i < n && command_line[i] != '"') program += command_line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(i)) program += command_line[i++];
  }
  args.push_back(program);

  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string arg;
    int quotes = 0;  // 1 while inside quotes
    while (i < n && !(quotes == 0 && blank(i))) {
      const char c = command_line[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < n && command_line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && command_line[i] == '"') {
          // 2k backslashes before a quote give k and a quote that counts; 2k+1 give k and a
          // literal quote.
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (c == '"') {
        // A run of quotes: each third quote of the run (counting an open quote) is a literal.
        ++quotes;
        ++i;
        while (i < n && command_line[i] == '"') {
          if (++quotes == 3) {
            arg += '"';
            quotes = 0;
          }
          ++i;
        }
        if (quotes == 2) quotes = 0;
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace qen::platform
