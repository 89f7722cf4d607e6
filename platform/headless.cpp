// The warning box and event pump without a display.
#include <cstdio>

#include "platform/headless.h"

namespace qen::platform {

void ConsoleWarningBox::ShowWarning(const std::string& title, const std::string& text) {
  // The box's line breaks (CR LF, or a lone CR or LF) become the terminal's.
  std::string shown = title + ": ";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      shown += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      shown += text[i];
    }
  }
  shown += '\n';
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

void NoEventPump::ProcessPendingEvents() { clock_.Sleep(0.01); }

}  // namespace qen::platform
