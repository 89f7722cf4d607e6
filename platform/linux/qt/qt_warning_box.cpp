/*
 * Shows a warning as a modal box where a person can see it, and passes it to the console box
 * otherwise.
 */
#include "platform/linux/qt/qt_warning_box.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/linux/posix.h"

namespace qen::platform {

namespace {

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

bool QtWarningBox::HasDisplay() {
  // The cast also gives null for an application without widgets, which could not build a message
  // box.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void QtWarningBox::ShowWarning(const std::string& title, const std::string& text) {
  if (!HasDisplay()) {
    ConsoleWarningBox().ShowWarning(title, text);
    return;
  }
  QMessageBox box(QMessageBox::Warning, Latin1(title), Latin1(text), QMessageBox::Ok);
  // Keeps Qt from guessing the format and reading angle brackets as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace qen::platform
