// The Qt window without a display: its layout to the pixel, its caption and timers, and the
// unload that runs once however the window is closed.
#include <unistd.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/qt/qt_warning_box.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/window_layout.h"

namespace qen::platform {
namespace {

// One application serves all tests, as Qt allows only one at a time. Its argc and argv are static
// because QApplication keeps referring to them.
QApplication& App() {
  static int argc = 1;
  static char name[] = "tovik_platform_qt_test";
  static char* argv[] = {name, nullptr};
  // Must be set before the application is constructed, which is when Qt chooses its platform.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

class QtWindowTest : public ::testing::Test {
 protected:
  // The window of this test (each test has one).
  QWidget* Form() {
    // The form is private to QtWindow, so it is found by its object name among the top-level
    // widgets. This relies on the window of the test before having been destroyed.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "Window") return w;
    }
    return nullptr;
  }

  // Declared before the window, because members are built in order and widgets need an existing
  // QApplication.
  QApplication& app = App();
  QtWindow window;
};

TEST_F(QtWindowTest, TheLayoutIsTheDesignedOneAtFifteenTwipsAPixel) {
  QWidget* form = Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->size(), QSize(382, 140));             // 5730 x 2100 twips
  EXPECT_EQ(form->minimumSize(), form->maximumSize());  // fixed border
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(form->windowTitle(), "Tovik");
  EXPECT_FALSE(form->windowIcon().isNull());  // the project's icon, built in

  struct Case {
    const char* name;
    const char* parent;
    QRect pixels;
  };
  // Positions count from the parent's corner, not the form's: Label1 at 16, 32 inside WolfPic at
  // 8, 16 inside Frame1 at 8, 0 stands at 32, 48 on the form.
  const Case cases[] = {
      {"Frame1", "Window", {8, 0, 137, 137}},     {"WolfPic", "Frame1", {8, 16, 121, 113}},
      {"Label1", "WolfPic", {16, 32, 81, 41}},    {"Frame3", "Window", {152, 0, 225, 137}},
      {"cScroll", "Frame3", {200, 16, 17, 113}},  {"Command(0)", "Frame3", {8, 16, 185, 33}},
      {"Command(1)", "Frame3", {8, 56, 185, 33}}, {"Command(2)", "Frame3", {8, 96, 185, 33}},
  };
  for (const Case& c : cases) {
    QWidget* w = form->findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.pixels) << c.name;
    EXPECT_EQ(w->parentWidget()->objectName(), c.parent) << c.name;
  }
}

TEST_F(QtWindowTest, ControlsShowWhatTheyShouldAndNothingElse) {
  QWidget* form = Form();
  ASSERT_NE(form, nullptr);
  QLabel* label = form->findChild<QLabel*>("Label1");
  EXPECT_EQ(label->text(), "<Insert cuddly wolf animation here>");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);  // the angle brackets are no markup
  EXPECT_TRUE(label->wordWrap());
  EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
  EXPECT_FALSE(label->autoFillBackground());  // transparent

  QWidget* wolf = form->findChild<QWidget*>("WolfPic");
  EXPECT_TRUE(wolf->autoFillBackground());
  EXPECT_EQ(wolf->palette().color(QPalette::Window), wolf->palette().color(QPalette::Base));

  auto* scroll = form->findChild<QScrollBar*>("cScroll");
  EXPECT_EQ(scroll->orientation(), Qt::Vertical);
  EXPECT_FALSE(scroll->isEnabled());
  EXPECT_EQ(scroll->maximum(), 0);

  // The search goes through all levels of children, so a frame or button added anywhere in the
  // form is checked too.
  for (QGroupBox* frame : form->findChildren<QGroupBox*>()) EXPECT_EQ(frame->title(), "");
  const auto buttons = form->findChildren<QPushButton*>();
  EXPECT_EQ(buttons.size(), 3);
  for (QPushButton* button : buttons) EXPECT_EQ(button->text(), "");
}

TEST_F(QtWindowTest, CaptionAndTimerIntervalsReadBackAsSet) {
  EXPECT_EQ(window.Caption(), "Tovik");
  EXPECT_EQ(window.TimerInterval(TimerId::kReadTime), 500);
  EXPECT_EQ(window.TimerInterval(TimerId::kMouser), 1);
  window.SetCaption("Tovik -- Ready (70%)");
  window.SetTimerInterval(TimerId::kReadTime, 1);
  EXPECT_EQ(window.Caption(), "Tovik -- Ready (70%)");
  EXPECT_EQ(Form()->windowTitle(), "Tovik -- Ready (70%)");
  // Reads back 1, although the timer behind it runs at kShortestTickMs.
  EXPECT_EQ(window.TimerInterval(TimerId::kReadTime), 1);
}

TEST_F(QtWindowTest, ADisabledTimerSleepsAndASingleShotTicksItOnce) {
  int read_time = 0, mouser = 0;
  window.OnReadTime([&] { ++read_time; });
  window.OnMouser([&] { ++mouser; });
  window.SetTimerInterval(TimerId::kReadTime, 60000);  // out of the way
  window.SetTimerEnabled(TimerId::kMouser, false);
  window.SetTimerInterval(TimerId::kMouser, 1);  // an interval set does not wake it
  EXPECT_FALSE(window.TimerEnabled(TimerId::kMouser));
  EXPECT_EQ(window.TimerInterval(TimerId::kMouser), 1);
  // Five passes last about 50 ms, enough for some three ticks at 16 ms if the timer were running.
  for (int i = 0; i < 5; ++i) window.ProcessPendingEvents();
  EXPECT_EQ(mouser, 0);

  // A later shot replaces the one still to come.
  window.TickOnceAfter(TimerId::kMouser, 20);
  window.TickOnceAfter(TimerId::kMouser, 30);
  // About 100 ms, long enough for both shots to have come; a count of 1 shows that the 30 ms one
  // took the place of the 20 ms one. The timer is still disabled, so the tick can only be the
  // shot's.
  for (int i = 0; i < 10; ++i) window.ProcessPendingEvents();
  EXPECT_EQ(mouser, 1);
  EXPECT_EQ(read_time, 0);

  window.SetTimerEnabled(TimerId::kMouser, true);
  for (int i = 0; i < 10; ++i) window.ProcessPendingEvents();
  // The count stood at 1, so two more ticks are enough. About six fit into the 100 ms, which
  // leaves room for a slow machine.
  EXPECT_GT(mouser, 2);
}

TEST_F(QtWindowTest, AWatchedDescriptorIsToldWhenItCanBeRead) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int told = 0;
  ASSERT_TRUE(window.WatchHandle(pipe_ends[0], [&] {
    char byte;
    // Taking the byte empties the pipe; left there, it would make the notifier fire again and
    // spoil the exact count.
    EXPECT_EQ(read(pipe_ends[0], &byte, 1), 1);
    ++told;
  }));
  window.ProcessPendingEvents();
  EXPECT_EQ(told, 0);
  ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
  // The first pass delivers the byte, and the second would show a repeated call for a pipe already
  // emptied.
  window.ProcessPendingEvents();
  window.ProcessPendingEvents();
  EXPECT_EQ(told, 1);
  // Once unloaded, a descriptor that could be read is no longer watched.
  ASSERT_EQ(write(pipe_ends[1], "y", 1), 1);
  window.Unload();
  window.ProcessPendingEvents();
  EXPECT_EQ(told, 1);
  // The window still holds its notifier here, but Unload() has disabled it, so the descriptors are
  // no longer watched when they are closed.
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST_F(QtWindowTest, UnloadRunsTheCallbackOnceAndStopsTheTicks) {
  // Both timers count into the same variable, so a tick from either one fails the test.
  int unloads = 0, ticks = 0;
  window.OnUnload([&] { ++unloads; });
  window.OnReadTime([&] { ++ticks; });
  window.OnMouser([&] { ++ticks; });
  // No events have been processed yet, so although the timers run from construction, no tick can
  // have come before this call.
  window.Unload();
  window.Unload();
  EXPECT_EQ(unloads, 1);
  EXPECT_TRUE(window.Unloaded());
  window.ProcessPendingEvents();
  window.ProcessPendingEvents();
  EXPECT_EQ(ticks, 0);
  window.Show();  // an unloaded window is not shown again
  EXPECT_FALSE(Form()->isVisible());
}

TEST_F(QtWindowTest, ClosingTheWindowUnloadsIt) {
  int unloads = 0;
  window.OnUnload([&] { ++unloads; });
  window.Show();
  // The close event is delivered inside close(), so the count can be checked without processing
  // events.
  Form()->close();
  EXPECT_EQ(unloads, 1);
  EXPECT_TRUE(window.Unloaded());
  window.Unload();
  EXPECT_EQ(unloads, 1);
}

TEST(QtWarningBoxTest, WithoutADisplayTheWarningReturnsAtOnce) {
  // This test has no fixture to create the application. With it in place, HasDisplay() is false
  // because of the offscreen platform and not for lack of a QApplication.
  App();
  EXPECT_FALSE(QtWarningBox::HasDisplay());
  QtWarningBox box;
  box.ShowWarning("QEN STATUS subsystem", "Press OK to begin.");  // returns: nobody to press OK
}

}  // namespace
}  // namespace qen::platform
