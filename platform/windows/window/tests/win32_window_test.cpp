// The Win32 window under a real (or Wine's null) window system: its layout at the screen's
// resolution, its border, its caption and timers, and the unload that runs once however the
// window is closed.
#define NOMINMAX
#define UNICODE
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/agent_window.h"
#include "platform/window_layout.h"

namespace qen::platform {
namespace {

// Horizontal dots per inch of the whole screen, which the tests use for heights as well as widths.
// The device context from GetDC is shared and has to be given back with ReleaseDC.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// This program's own form: the tests run side by side on one desktop, and another test
// program's window of the same class and caption (perhaps still being made) is not ours.
HWND FormOf(const std::string& caption) {
  // Widens char by char, which is right for ASCII captions such as those used here; UTF-8 text
  // beyond ASCII would come out wrong.
  const std::wstring wanted(caption.begin(), caption.end());
  // Each search resumes behind the window found last, so a foreign window with the same caption is
  // stepped over rather than found again.
  for (HWND form = FindWindowExW(nullptr, nullptr, L"TovikWindow", wanted.c_str()); form != nullptr;
       form = FindWindowExW(nullptr, form, L"TovikWindow", wanted.c_str())) {
    DWORD process = 0;
    GetWindowThreadProcessId(form, &process);
    if (process == GetCurrentProcessId()) return form;
  }
  return nullptr;
}

// Direct children only, in Z order. A control nested inside another control would not be listed,
// so the count of eight below also requires the label and the buttons to be children of the form
// itself.
std::vector<HWND> Controls(HWND form) {
  std::vector<HWND> found;
  for (HWND child = GetWindow(form, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    found.push_back(child);
  }
  return found;
}

// Every test gets a fresh window, so captions and timer settings do not carry over. Members are
// initialised in the order declared: argc, name and argv must stay above window, whose initialiser
// uses them.
class Win32WindowTest : public ::testing::Test {
 protected:
  int argc = 1;
  char name[32] = "win32_window_test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<AgentWindow> window = MakeAgentWindow(argc, argv);
};

// A twip is 1/1440 inch, so pixels are twips * dpi / 1440, rounded to the nearest: 5730 at 96
// gives 382 exactly, 5730 at 120 gives 477.5 and becomes 478, 7 at 96 gives 0.47 and becomes 0.
TEST(PixelsAtTest, TwipsBecomeThePixelsOfTheScreensResolution) {
  struct Case {
    int twips, dpi, pixels;
  } cases[] = {
      {5730, 96, 382}, {2100, 96, 140}, {5730, 120, 478}, {5730, 144, 573},
      {15, 96, 1},     {7, 96, 0},      {8, 96, 1},       {1440, 192, 192},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout::PixelsAt(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi;
  }
}

TEST_F(Win32WindowTest, TheFormHasTheDesignedClientAreaAFixedBorderAndNoMaximiseButton) {
  const HWND form = FormOf("Tovik");
  ASSERT_NE(form, nullptr);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height.
  RECT client{};
  GetClientRect(form, &client);
  const int dpi = ScreenDpi();
  EXPECT_EQ(client.right, layout::PixelsAt(layout::kClientWidthTwips, dpi));
  EXPECT_EQ(client.bottom, layout::PixelsAt(layout::kClientHeightTwips, dpi));
  const LONG style = GetWindowLongW(form, GWL_STYLE);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0) << "no maximise button";
  EXPECT_EQ(style & WS_THICKFRAME, 0) << "a fixed border";
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)), nullptr)
      << "the program's icon is a resource";
}

TEST_F(Win32WindowTest, ControlsStandWhereTheLayoutPutsThemInsideTheirFrames) {
  const HWND form = FormOf("Tovik");
  ASSERT_NE(form, nullptr);
  const std::vector<HWND> controls = Controls(form);
  ASSERT_EQ(controls.size(), 8u) << "two frames, picture box, label, scroll bar, three buttons";
  const int dpi = ScreenDpi();
  // GetWindowRect answers in screen coordinates; mapping both corners into the form's client area
  // makes them comparable with the layout, wherever the form stands on the desktop.
  auto where = [&](HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  auto kind = [](HWND control) {
    wchar_t name[32] = {};
    GetClassNameW(control, name, 32);
    return std::wstring(name);
  };
  auto text = [](HWND control) {
    wchar_t buffer[64] = {};
    GetWindowTextW(control, buffer, 64);
    return std::wstring(buffer);
  };
  HWND label = nullptr, scroll = nullptr;
  std::vector<RECT> buttons;
  for (HWND control : controls) {
    if (text(control) == L"<Insert cuddly wolf animation here>") label = control;
    if (_wcsicmp(kind(control).c_str(), L"ScrollBar") == 0) scroll = control;
    // A group box is of class Button too, so the type bits must tell it from a push button.
    // BS_PUSHBUTTON is zero: it can only be compared after masking, not tested as a flag.
    if (_wcsicmp(kind(control).c_str(), L"Button") == 0 &&
        (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_PUSHBUTTON) {
      EXPECT_EQ(GetWindowTextLengthW(control), 0) << "buttons show no caption";
      buttons.push_back(where(control));
    }
  }
  // The label: inside the picture box, inside Frame1.
  ASSERT_NE(label, nullptr);
  // The offsets are added in twips and converted once. Rounding each alone can lose a pixel: at 96
  // dpi, 7 twips give 0, but 7 + 7 give 1.
  const int label_left = layout::kFrame1.left + layout::kWolfPic.left + layout::kLabel1.left;
  EXPECT_EQ(where(label).left, layout::PixelsAt(label_left, dpi));
  EXPECT_EQ(where(label).right - where(label).left, layout::PixelsAt(layout::kLabel1.width, dpi));
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(IsWindowEnabled(scroll));
  EXPECT_EQ(where(scroll).left, layout::PixelsAt(layout::kFrame3.left + layout::kScroll.left, dpi));
  ASSERT_EQ(buttons.size(), 3u);
  // The buttons come in Z order, so each designed top is looked for among all of them instead of
  // being matched by index.
  std::vector<int> tops;
  for (const RECT& b : buttons) tops.push_back(b.top);
  for (const layout::ControlLayout& designed : layout::kCommands) {
    const int top = layout::PixelsAt(layout::kFrame3.top + designed.top, dpi);
    EXPECT_NE(std::find(tops.begin(), tops.end(), top), tops.end()) << designed.name;
  }
  EXPECT_EQ(buttons[0].bottom - buttons[0].top, layout::PixelsAt(layout::kCommands[0].height, dpi));
}

// The first checks read the values a new window starts with, before anything is set. FormOf then
// searches by the system's own window text, which shows that SetCaption changed more than what
// Caption returns.
TEST_F(Win32WindowTest, CaptionAndTimerIntervalsAreThoseSet) {
  EXPECT_EQ(window->Caption(), "Tovik");
  EXPECT_EQ(window->TimerInterval(TimerId::kReadTime), 500);
  EXPECT_EQ(window->TimerInterval(TimerId::kMouser), 1);
  window->SetCaption("Tovik -- Ready (94%)");
  EXPECT_EQ(window->Caption(), "Tovik -- Ready (94%)");
  EXPECT_NE(FormOf("Tovik -- Ready (94%)"), nullptr) << "the system's caption follows";
  window->SetTimerInterval(TimerId::kReadTime, 2000);
  EXPECT_EQ(window->TimerInterval(TimerId::kReadTime), 2000);
}

TEST_F(Win32WindowTest, TimersTickInsideProcessPendingEvents) {
  int read_time = 0, mouser = 0;
  window->OnReadTime([&] { ++read_time; });
  window->OnMouser([&] { ++mouser; });
  window->SetTimerInterval(TimerId::kReadTime, 20);
  // The deadline turns a timer that never ticks into a failed expectation instead of an endless
  // loop.
  const DWORD until = GetTickCount() + 5000;
  while ((read_time < 2 || mouser < 2) && GetTickCount() < until) {
    window->events().ProcessPendingEvents();
  }
  EXPECT_GE(read_time, 2);
  EXPECT_GE(mouser, 2);
  // An interval of zero stops the timer, so the count taken next must hold through ten more
  // passes.
  window->SetTimerInterval(TimerId::kMouser, 0);  // stopped
  const int before = mouser;
  for (int i = 0; i < 10; ++i) window->events().ProcessPendingEvents();
  EXPECT_EQ(mouser, before);
}

TEST_F(Win32WindowTest, ADisabledTimerSleepsAndASingleShotTicksItOnce) {
  int read_time = 0, mouser = 0;
  window->OnReadTime([&] { ++read_time; });
  window->OnMouser([&] { ++mouser; });
  // At its starting interval of 500 ms this timer could tick during a slow run and spoil the zero
  // expected at the end.
  window->SetTimerInterval(TimerId::kReadTime, 60000);  // out of the way
  window->SetTimerEnabled(TimerId::kMouser, false);
  window->SetTimerInterval(TimerId::kMouser, 1);  // an interval set does not wake it
  EXPECT_FALSE(window->TimerEnabled(TimerId::kMouser));
  for (int i = 0; i < 5; ++i) window->events().ProcessPendingEvents();
  EXPECT_EQ(mouser, 0);
  window->TickOnceAfter(TimerId::kMouser, 20);
  window->TickOnceAfter(TimerId::kMouser, 30);  // replaces the first
  // The tick is due after 30 ms, so the fifteen passes must together last that long, about 2 ms
  // each; passes that returned at once would end the loop too early.
  for (int i = 0; i < 15; ++i) window->events().ProcessPendingEvents();
  EXPECT_EQ(mouser, 1);
  EXPECT_EQ(read_time, 0);
}

TEST_F(Win32WindowTest, AWatchedHandleIsToldWhenSignalled) {
  // A manual-reset event, not signalled at first. Waiting on it does not clear it, so the callback
  // resets it; otherwise the last pass would tell it again.
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int told = 0;
  ASSERT_TRUE(window->handles().WatchHandle(reinterpret_cast<std::intptr_t>(event), [&] {
    ResetEvent(event);
    ++told;
  }));
  window->events().ProcessPendingEvents();
  EXPECT_EQ(told, 0);
  SetEvent(event);
  window->events().ProcessPendingEvents();
  EXPECT_EQ(told, 1);
  window->events().ProcessPendingEvents();
  EXPECT_EQ(told, 1);
  CloseHandle(event);
}

TEST_F(Win32WindowTest, AClosedWindowUnloadsOnceAndEndsTheLoop) {
  int unloads = 0;
  window->OnUnload([&] { ++unloads; });
  window->Show();
  // A close request as another program sends it.
  PostMessageW(FormOf("Tovik"), WM_CLOSE, 0, 0);
  // The posted WM_CLOSE only waits in the queue until Run dispatches it. Run has to return by
  // itself here: if closing did not end the loop, the test would hang.
  EXPECT_EQ(window->Run(), 0);
  EXPECT_EQ(unloads, 1);
  EXPECT_TRUE(window->Unloaded());
  EXPECT_TRUE(window->events().CloseRequested());
  // Unloading again by hand must not call the handler a second time.
  window->Unload();
  EXPECT_EQ(unloads, 1);
}

}  // namespace
}  // namespace qen::platform
