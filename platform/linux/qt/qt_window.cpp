/*
 * Builds the agent's form from the layout tables and drives it through one State object that the
 * timers, callbacks and public calls share. Each kind of tick has a repeating timer and a single
 * shot, and both lead to the same callback. Closing the form and calling Unload() meet in one
 * path, after which the timers stay stopped and the form stays hidden. Ticks and ready descriptors
 * are delivered only while an event loop runs, be it the application's or the short one in
 * ProcessPendingEvents().
 */
#include "platform/linux/qt/qt_window.h"

#include <algorithm>
#include <vector>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include "platform/window_layout.h"
#include "tovik_icon_png.h"

namespace qen::platform {

namespace {

using layout::ControlLayout;
using layout::Pixels;

// How long one ProcessPendingEvents lets the event loop run (sleeping while nothing happens).
inline constexpr int kPumpMilliseconds = 10;

inline constexpr int kFontPixels = 11;
inline constexpr int kSmallestFontPixels = 7;

// The form: only passes the close request on.
class Form : public QWidget {
 public:
  std::function<void()> on_close;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (on_close) on_close();
  }
};

void Place(QWidget& widget, const ControlLayout& layout) {
  widget.setObjectName(QString::fromLatin1(layout.name));
  widget.setGeometry(Pixels(layout.left), Pixels(layout.top), Pixels(layout.width),
                     Pixels(layout.height));
}

// Shrinks a word-wrapped label's font until its text fits the label's box (whatever fonts the
// machine has, the caption stays whole).
void FitText(QLabel& label) {
  QFont font = label.font();
  // Tries 11, 10, 9, 8 and 7 pixels and stops at the first that fits. If none does, the label
  // keeps 7.
  for (int pixels = kFontPixels; pixels >= kSmallestFontPixels; --pixels) {
    font.setPixelSize(pixels);
    // The height of 10000 lets the wrapped text grow downwards freely, so that its real height can
    // be compared with the label's. The width test catches a single word too long to wrap.
    const QRect needed = QFontMetrics(font).boundingRect(
        QRect(0, 0, label.width(), 10000), Qt::TextWordWrap | Qt::AlignHCenter, label.text());
    if (needed.width() <= label.width() && needed.height() <= label.height()) break;
  }
  label.setFont(font);
}

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

struct QtWindow::State {
  Form form;
  QTimer read_time;
  QTimer mouser;
  // The single shots of TickOnceAfter.
  QTimer read_time_once;
  QTimer mouser_once;
  std::vector<std::unique_ptr<QSocketNotifier>> handles;
  bool read_time_enabled = true;
  bool mouser_enabled = true;
  std::string caption = layout::kInitialCaption;
  std::function<void()> on_read_time;
  std::function<void()> on_mouser;
  std::function<void()> on_unload;
  bool unloaded = false;
  int read_time_interval = layout::kReadTimeInterval;  // as set; the timers tick at most every
  int mouser_interval = layout::kMouserInterval;       // kShortestTickMs

  QTimer& Timer(TimerId id) { return id == TimerId::kReadTime ? read_time : mouser; }
  QTimer& Once(TimerId id) { return id == TimerId::kReadTime ? read_time_once : mouser_once; }
  bool& Enabled(TimerId id) {
    return id == TimerId::kReadTime ? read_time_enabled : mouser_enabled;
  }
  int& Interval(TimerId id) {
    return id == TimerId::kReadTime ? read_time_interval : mouser_interval;
  }
  // Only the QTimer gets the raised value: an interval of 1 runs at 16 ms, while 500 stays 500.
  // Setting it does not start a stopped timer.
  void Apply(TimerId id) { Timer(id).setInterval(std::max(Interval(id), kShortestTickMs)); }
};

QtWindow::QtWindow() : state_(std::make_unique<State>()) {
  Form& form = state_->form;
  form.setObjectName(QStringLiteral("Window"));
  // Fixed single border: a fixed size and no maximise button.
  form.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint);
  // The layout is kept in twips, 15 to a pixel: 5730 by 2100 becomes 382 by 140.
  form.setFixedSize(Pixels(layout::kClientWidthTwips), Pixels(layout::kClientHeightTwips));
  form.setWindowTitle(Latin1(state_->caption));
  QPixmap icon;
  if (icon.loadFromData(kTovikIconPng, sizeof kTovikIconPng, "PNG")) form.setWindowIcon(icon);
  // The family's small dialog font (or the nearest sans-serif one), so that the controls look
  // as designed at their sizes.
  QFont font = form.font();
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Helvetica")});
  font.setPixelSize(kFontPixels);
  form.setFont(font);

  // Frames without captions; none of the controls has a handler.
  auto* frame1 = new QGroupBox(&form);
  Place(*frame1, layout::kFrame1);
  auto* wolf_pic = new QFrame(frame1);
  Place(*wolf_pic, layout::kWolfPic);
  wolf_pic->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  wolf_pic->setLineWidth(2);
  QPalette palette = wolf_pic->palette();
  // The automatic background fill paints with the Window role, so that role takes the Base colour.
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));  // the window colour
  wolf_pic->setPalette(palette);
  wolf_pic->setAutoFillBackground(true);
  auto* label = new QLabel(wolf_pic);
  Place(*label, layout::kLabel1);
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromLatin1(layout::kLabel1Caption));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  // Must follow the font, geometry and text set above, since the fit is measured from all three.
  FitText(*label);

  auto* frame3 = new QGroupBox(&form);
  Place(*frame3, layout::kFrame3);
  auto* scroll = new QScrollBar(Qt::Vertical, frame3);
  Place(*scroll, layout::kScroll);
  scroll->setMaximum(0);
  scroll->setEnabled(false);
  for (const ControlLayout& layout : layout::kCommands) {
    auto* button = new QPushButton(frame3);
    Place(*button, layout);
  }

  // Unload() hides the form from inside its own close event; the unloaded flag keeps a second pass
  // from doing anything.
  form.on_close = [this] { Unload(); };

  state_->Apply(TimerId::kReadTime);
  state_->Apply(TimerId::kMouser);
  // The callback is looked up at each tick, so it may be set or replaced after the timers have
  // started. Ticks that come before one is set do nothing.
  auto read_time_tick = [this] {
    if (state_->on_read_time) state_->on_read_time();
  };
  auto mouser_tick = [this] {
    if (state_->on_mouser) state_->on_mouser();
  };
  QObject::connect(&state_->read_time, &QTimer::timeout, read_time_tick);
  QObject::connect(&state_->mouser, &QTimer::timeout, mouser_tick);
  QObject::connect(&state_->read_time_once, &QTimer::timeout, read_time_tick);
  QObject::connect(&state_->mouser_once, &QTimer::timeout, mouser_tick);
  for (QTimer* once : {&state_->read_time_once, &state_->mouser_once}) {
    once->setSingleShot(true);
    once->setTimerType(Qt::PreciseTimer);
  }
  state_->read_time.start();
  state_->mouser.start();
}

// Destroying the window does not run the unload callback; it only stops the sources of events
// whose handlers use this object.
QtWindow::~QtWindow() {
  state_->read_time.stop();
  state_->mouser.stop();
  state_->read_time_once.stop();
  state_->mouser_once.stop();
  state_->handles.clear();
}

void QtWindow::OnReadTime(std::function<void()> tick) { state_->on_read_time = std::move(tick); }
void QtWindow::OnMouser(std::function<void()> tick) { state_->on_mouser = std::move(tick); }
void QtWindow::OnUnload(std::function<void()> unload) { state_->on_unload = std::move(unload); }

void QtWindow::Show() {
  if (!state_->unloaded) state_->form.show();
}

bool QtWindow::Unloaded() const { return state_->unloaded; }

void QtWindow::SetCaption(const std::string& caption) {
  state_->caption = caption;
  state_->form.setWindowTitle(Latin1(caption));
}

std::string QtWindow::Caption() const { return state_->caption; }

void QtWindow::SetTimerInterval(TimerId timer, int milliseconds) {
  // The value is stored as given, for TimerInterval() to return, and only Apply() raises it. Zero
  // or a negative value therefore reads back unchanged but ticks every 16 ms.
  state_->Interval(timer) = milliseconds;
  state_->Apply(timer);
}

int QtWindow::TimerInterval(TimerId timer) const { return state_->Interval(timer); }

void QtWindow::SetTimerEnabled(TimerId timer, bool enabled) {
  state_->Enabled(timer) = enabled;
  // After the unload the flag is still recorded, but the timer stays stopped.
  if (enabled && !state_->unloaded) {
    state_->Timer(timer).start();
  } else {
    state_->Timer(timer).stop();
  }
}

bool QtWindow::TimerEnabled(TimerId timer) const { return state_->Enabled(timer); }

void QtWindow::TickOnceAfter(TimerId timer, int milliseconds) {
  if (state_->unloaded) return;
  // Starting a timer that is already running restarts it, so at most one shot per timer is
  // pending. The shot ignores both the enabled flag and the 16 ms floor; a negative delay counts
  // as 0.
  state_->Once(timer).start(std::max(milliseconds, 0));
}

bool QtWindow::WatchHandle(std::intptr_t handle, std::function<void()> on_ready) {
  // The notifier fires for as long as the descriptor has something to read, so on_ready must
  // consume it or it is called again at once. The descriptor itself is not closed here.
  auto notifier =
      std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated,
                   [on_ready = std::move(on_ready)] { on_ready(); });
  state_->handles.push_back(std::move(notifier));
  return true;
}

void QtWindow::Unload() {
  if (state_->unloaded) return;
  // Set before anything else, so that a callback that calls Unload() again returns at once and a
  // wait loop inside it sees CloseRequested().
  state_->unloaded = true;
  state_->read_time.stop();
  state_->mouser.stop();
  state_->read_time_once.stop();
  state_->mouser_once.stop();
  // A descriptor left unread would make its notifier fire again and again.
  for (auto& handle : state_->handles) handle->setEnabled(false);
  // Runs while the event loop has not yet been told to end, so the callback can still process
  // events for its goodbye.
  if (state_->on_unload) state_->on_unload();
  state_->form.hide();
  QCoreApplication::exit(0);
}

bool QtWindow::CloseRequested() const { return state_->unloaded; }

void QtWindow::ProcessPendingEvents() {
  // Ticks, descriptor callbacks and even a close can run inside this call, so a caller's state may
  // have changed when it returns. The shot is tied to the local loop and is dropped with it.
  QEventLoop loop;
  QTimer::singleShot(kPumpMilliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace qen::platform
