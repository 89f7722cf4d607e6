// The warning box: a modal Qt message box with the warning icon, a title, a text and one OK
// button. Without a display (the "offscreen" or "minimal" platform, or no QApplication) it acts
// as the console box: the text goes to standard error and the call returns as if OK was
// pressed.
#pragma once

#include <string>

#include <qen/platform/user_interface.h>

namespace qen::platform {

class QtWarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string& title, const std::string& text) override;
  // Whether a box can be shown to a person.
  static bool HasDisplay();
};

}  // namespace qen::platform
