// The agent's window on Windows: a plain Win32 window with the family's layout converted from
// twips at the screen's real resolution, a fixed single border and no maximise button, its two
// timers as SetTimer timers, the unload on WM_CLOSE, and MessageBoxW as the warning box. Its
// message loop waits for the change notifier's handle beside the messages.
#define NOMINMAX
#define UNICODE
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/agent_window.h"
#include "platform/headless.h"
#include "platform/window_layout.h"
#include "platform/windows/windows_side.h"

namespace qen::platform {

namespace {

constexpr wchar_t kClassName[] = L"TovikWindow";
constexpr UINT_PTR kReadTimeId = 1;
constexpr UINT_PTR kMouserId = 2;
// The single shots of TickOnceAfter.
constexpr UINT_PTR kReadTimeOnceId = 3;
constexpr UINT_PTR kMouserOnceId = 4;
// How long one ProcessPendingEvents lets messages arrive (waiting while none do).
constexpr DWORD kPumpMilliseconds = 10;
// A fixed single border, no maximise button. The form paints beneath its children (no
// WS_CLIPCHILDREN): a frame paints only its edge, and its inside is the form's.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The window that a console's Ctrl+C closes: the handler runs on a thread of its own and can
// reach nothing else, so this is the one piece of process-wide state, set by the one window.
std::atomic<HWND> g_window{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  const HWND window = g_window.load();
  if (window == nullptr) return FALSE;
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// Whether a box can be shown to a person. A program started hidden (show-window code 0, as
// services, scheduled tasks and the tests start theirs) has nobody to press OK: its box would
// wait forever, so its warnings go to standard error as a program's without a display do.
bool HasDisplay() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  return !((startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE);
}

class MessageBoxWarning : public WarningBox {
 public:
  explicit MessageBoxWarning(const HWND& owner) : owner_(owner) {}
  void ShowWarning(const std::string& title, const std::string& text) override {
    if (!HasDisplay()) {
      ConsoleWarningBox().ShowWarning(title, text);
      return;
    }
    MessageBoxW(owner_, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONWARNING);
  }

 private:
  const HWND& owner_;
};

class Win32Window : public AgentWindow, public EventPump, public HandleWatcher {
 public:
  Win32Window() : warnings_(window_) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Window::Procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (window_class.hIcon == nullptr) window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kClassName;
    RegisterClassExW(&window_class);

    HDC screen = GetDC(nullptr);
    dpi_ = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    if (dpi_ <= 0) dpi_ = 96;

    RECT outer = {0, 0, Px(layout::kClientWidthTwips), Px(layout::kClientHeightTwips)};
    AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
    window_ = CreateWindowExW(0, kClassName, Wide(caption_).c_str(), kStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                              nullptr, nullptr, instance, this);
    font_ = CreateFontW(-Px(120), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    MakeControls();
    g_window.store(window_);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // The timers run from the start, so their ticks can come inside a wait before the window
    // is shown.
    Apply(TimerId::kReadTime);
    Apply(TimerId::kMouser);
  }

  ~Win32Window() override {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_window.store(nullptr);
    if (window_ != nullptr) DestroyWindow(window_);
    if (font_ != nullptr) DeleteObject(font_);
  }

  void SetCaption(const std::string& caption) override {
    caption_ = caption;
    if (window_ != nullptr) SetWindowTextW(window_, Wide(caption).c_str());
  }
  std::string Caption() const override { return caption_; }
  void SetTimerInterval(TimerId timer, int milliseconds) override {
    Interval(timer) = milliseconds;
    Apply(timer);
  }
  int TimerInterval(TimerId timer) const override {
    return timer == TimerId::kReadTime ? read_time_interval_ : mouser_interval_;
  }
  void SetTimerEnabled(TimerId timer, bool enabled) override {
    (timer == TimerId::kReadTime ? read_time_enabled_ : mouser_enabled_) = enabled;
    Apply(timer);
  }
  bool TimerEnabled(TimerId timer) const override {
    return timer == TimerId::kReadTime ? read_time_enabled_ : mouser_enabled_;
  }
  // SetTimer again with the same id replaces the shot still to come.
  void TickOnceAfter(TimerId timer, int milliseconds) override {
    if (unloaded_) return;
    const UINT_PTR id = timer == TimerId::kReadTime ? kReadTimeOnceId : kMouserOnceId;
    SetTimer(window_, id, static_cast<UINT>(milliseconds > 0 ? milliseconds : 0), nullptr);
  }

  // HandleWatcher: a waitable handle, waited for beside the messages.
  bool WatchHandle(std::intptr_t handle, std::function<void()> on_ready) override {
    if (handles_.size() + 1 >= MAXIMUM_WAIT_OBJECTS) return false;
    handles_.push_back(reinterpret_cast<HANDLE>(handle));
    on_ready_.push_back(std::move(on_ready));
    return true;
  }
  void Unload() override {
    if (unloaded_) return;
    unloaded_ = true;
    for (UINT_PTR id : {kReadTimeId, kMouserId, kReadTimeOnceId, kMouserOnceId}) {
      KillTimer(window_, id);
    }
    if (on_unload_) on_unload_();
    ShowWindow(window_, SW_HIDE);
    PostQuitMessage(0);
  }

  void OnReadTime(std::function<void()> tick) override { on_read_time_ = std::move(tick); }
  void OnMouser(std::function<void()> tick) override { on_mouser_ = std::move(tick); }
  void OnUnload(std::function<void()> unload) override { on_unload_ = std::move(unload); }

  // SW_SHOWDEFAULT: the first window shown takes the style its starter asked for.
  void Show() override {
    if (!unloaded_) ShowWindow(window_, SW_SHOWDEFAULT);
  }
  bool Unloaded() const override { return unloaded_; }

  int Run() override {
    int status = 0;
    while (Pump(INFINITE, &status)) {
    }
    Unload();  // the loop may end without the window being closed (once only)
    return status;
  }

  WarningBox& warnings() override { return warnings_; }
  EventPump& events() override { return *this; }
  HandleWatcher& handles() override { return *this; }

  // EventPump: the messages that are there, and those that come within a few milliseconds.
  void ProcessPendingEvents() override {
    const DWORD until = GetTickCount() + kPumpMilliseconds;
    for (;;) {
      const DWORD now = GetTickCount();
      const DWORD left = static_cast<LONG>(until - now) > 0 ? until - now : 0;
      int status = 0;
      if (!Pump(left, &status)) {
        PostQuitMessage(status);  // for the loop that ends on it
        return;
      }
      if (left == 0) return;
    }
  }
  bool CloseRequested() const override { return unloaded_; }

 private:
  int Px(int twips) const { return layout::PixelsAt(twips, dpi_); }

  // Waits up to timeout for a message or a watched handle, then handles what has come: the
  // ready handle's callback, and the messages there are. False on WM_QUIT, with its status.
  bool Pump(DWORD timeout, int* status) {
    // Once unloaded, a signalled handle nobody resets would end every wait at once.
    const auto count = unloaded_ ? DWORD{0} : static_cast<DWORD>(handles_.size());
    const DWORD woken = MsgWaitForMultipleObjectsEx(count, handles_.data(), timeout, QS_ALLINPUT,
                                                    MWMO_INPUTAVAILABLE);
    if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + count) {
      const std::function<void()> on_ready = on_ready_[woken - WAIT_OBJECT_0];
      on_ready();
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        *status = static_cast<int>(message.wParam);
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return true;
  }

  int& Interval(TimerId timer) {
    return timer == TimerId::kReadTime ? read_time_interval_ : mouser_interval_;
  }

  // An interval of 0 stops a timer, as it does the family's timers.
  void Apply(TimerId timer) {
    const UINT_PTR id = timer == TimerId::kReadTime ? kReadTimeId : kMouserId;
    const int interval = Interval(timer);
    const bool enabled = timer == TimerId::kReadTime ? read_time_enabled_ : mouser_enabled_;
    if (unloaded_ || interval <= 0 || !enabled) {
      KillTimer(window_, id);
      return;
    }
    SetTimer(window_, id, static_cast<UINT>(interval), nullptr);
  }

  // The controls, all children of the form (a frame's controls placed inside the frame's
  // rectangle), made from the bottom up. None of them has a handler.
  void MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    auto make = [&](const wchar_t* kind, const wchar_t* text, DWORD style, DWORD ex_style,
                    const layout::ControlLayout& control, int left, int top) {
      const HWND child =
          CreateWindowExW(ex_style, kind, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
                          Px(left + control.left), Px(top + control.top), Px(control.width),
                          Px(control.height), window_, nullptr, instance, nullptr);
      SetWindowTextW(child, text);
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      // A new sibling goes beneath the earlier ones; each is raised instead, so that a frame
      // lies under its controls and the label over the picture box (the frame above them would
      // clip them away, its inside never painted).
      SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return child;
    };
    const layout::ControlLayout& frame1 = layout::kFrame1;
    const layout::ControlLayout& frame3 = layout::kFrame3;
    const layout::ControlLayout& wolf = layout::kWolfPic;
    make(L"BUTTON", L"", BS_GROUPBOX, 0, frame1, 0, 0);
    make(L"STATIC", L"", SS_WHITERECT, WS_EX_CLIENTEDGE, wolf, frame1.left, frame1.top);
    make(L"STATIC", Wide(layout::kLabel1Caption).c_str(), SS_CENTER, WS_EX_TRANSPARENT,
         layout::kLabel1, frame1.left + wolf.left, frame1.top + wolf.top);
    make(L"BUTTON", L"", BS_GROUPBOX, 0, frame3, 0, 0);
    const HWND scroll =
        make(L"SCROLLBAR", L"", SBS_VERT, 0, layout::kScroll, frame3.left, frame3.top);
    SetScrollRange(scroll, SB_CTL, 0, 0, FALSE);
    EnableWindow(scroll, FALSE);
    for (const layout::ControlLayout& command : layout::kCommands) {
      make(L"BUTTON", L"", BS_PUSHBUTTON, 0, command, frame3.left, frame3.top);
    }
  }

  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_TIMER:
        if (wparam == kReadTimeOnceId || wparam == kMouserOnceId) KillTimer(window_, wparam);
        if ((wparam == kReadTimeId || wparam == kReadTimeOnceId) && on_read_time_) on_read_time_();
        if ((wparam == kMouserId || wparam == kMouserOnceId) && on_mouser_) on_mouser_();
        return 0;
      case WM_CLOSE:
        Unload();
        return 0;
      case WM_CTLCOLORSTATIC:
        // The label is transparent on the picture box's window colour.
        SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      default:
        return DefWindowProcW(window_, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->Handle(message, wparam, lparam);
  }

  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  MessageBoxWarning warnings_;
  std::string caption_ = layout::kInitialCaption;
  int read_time_interval_ = layout::kReadTimeInterval;
  int mouser_interval_ = layout::kMouserInterval;
  bool read_time_enabled_ = true;
  bool mouser_enabled_ = true;
  bool unloaded_ = false;
  std::vector<HANDLE> handles_;
  std::vector<std::function<void()>> on_ready_;
  std::function<void()> on_read_time_;
  std::function<void()> on_mouser_;
  std::function<void()> on_unload_;
};

}  // namespace

std::unique_ptr<AgentWindow> MakeAgentWindow(int& /*argc*/, char** /*argv*/) {
  return std::make_unique<Win32Window>();
}

}  // namespace qen::platform
