/*
 * Form1Widget is the Qt window for kForm1. Its constructor builds the window, a single-shot
 * precise Timer1 and three right-aligned line edits from the description, then chains their tab
 * order. It wraps cnt, onesamp and ave in LineEditBox adapters and, last, creates Form1 with
 * itself as the front. Form1 then drives the widget through the overrides: arming and stopping
 * Timer1, whose timeout calls back into Form1, sleeping, showing the failure report and ending the
 * event loop with a status.
 */
#include "form1_widget.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>

#include <thread>

#include "call_watchdog.h"
#include "form_description.h"
#include "report_box.h"

namespace window_qt {
namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A rectangle of kForm1 in this widget's logical pixels, each axis at its own DPI.
QRect ToQRect(const window::TwipsRect& twips, const QWidget& widget) {
  // X's DPI gives left and width, Y's gives top and height. At 96 dpi the client area {1950, 1830,
  // 2940, 540} becomes left 130, top 122, width 196 and height 36.
  const window::PixelRect x = window::ToPixels(twips, widget.logicalDpiX());
  const window::PixelRect y = window::ToPixels(twips, widget.logicalDpiY());
  return QRect(x.left, y.top, x.width, y.height);
}

}  // namespace

Form1Widget::Form1Widget(measure::CounterRead read_counter, QWidget* parent)
    : QWidget(parent), timer1_(new QTimer(this)) {
  setObjectName(ToQString(window::kForm1.name));
  setWindowTitle(ToQString(window::kForm1.caption));
  static_assert(window::kForm1.background_system_colour == window::kSystemColourHighlight);
  QPalette background = palette();
  // The Window role takes the palette's Highlight colour. The static_assert stops the build if the
  // description asks for another system colour.
  background.setColor(QPalette::Window, background.color(QPalette::Highlight));
  setPalette(background);
  setAutoFillBackground(true);
  // A top-level widget's geometry is its client area.
  setGeometry(ToQRect(window::kForm1.client_area, *this));

  timer1_->setObjectName(ToQString(window::kForm1.timer_name));
  timer1_->setSingleShot(true);
  timer1_->setTimerType(Qt::PreciseTimer);
  // form_ is read when the timeout fires, so it must already be set by the constructor's last line
  // by then.
  connect(timer1_, &QTimer::timeout, this, [this] { form_->OnTimer1(); });

  // Plain geometry, no layout: the boxes keep their place when the window is resized.
  for (const window::DisplayBoxDescription& box : window::kForm1.boxes) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ToQString(box.name));
    edit->setAccessibleName(ToQString(box.accessible_name));
    edit->setAccessibleDescription(ToQString(box.accessible_description));
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setGeometry(ToQRect(box.rect, *this));
  }
  const auto tab_order = window::BoxesInTabOrder(window::kForm1);
  for (std::size_t i = 1; i < tab_order.size(); ++i)
    setTabOrder(Edit(tab_order[i - 1].name), Edit(tab_order[i].name));

  boxes_ = std::make_unique<BoxAdapters>(
      BoxAdapters{LineEditBox(Edit("cnt")), LineEditBox(Edit("onesamp")), LineEditBox(Edit("ave"))});
  // Create receives *this, so it runs last, once timer1_ and boxes_ exist for the front's
  // overrides.
  form_ = window::Form1::Create(*this, tick::kQtTimerSettings, std::move(read_counter));
}

Form1Widget::~Form1Widget() = default;

QLineEdit* Form1Widget::Edit(std::string_view name) const {
  return findChild<QLineEdit*>(ToQString(name), Qt::FindDirectChildrenOnly);
}

measure::MeterBoxes Form1Widget::Boxes() { return {boxes_->cnt, boxes_->onesamp, boxes_->ave}; }

void Form1Widget::ArmTimer1(std::chrono::milliseconds delay) { timer1_->start(delay); }

void Form1Widget::StopTimer1() { timer1_->stop(); }

void Form1Widget::Sleep(Clock::duration duration) { std::this_thread::sleep_for(duration); }

void Form1Widget::ShowFailureReport(const std::string& message) {
  // ShowReportBox tells the watchdog when the box is on screen; ReportDismissed is sent once
  // ShowReportBox has returned.
  ShowReportBox(QString::fromStdString(message), this, [] { watchdog::MeterCallWatchdog().ReportShown(); });
  watchdog::MeterCallWatchdog().ReportDismissed();
}

void Form1Widget::EndProgram(int exit_status) { QCoreApplication::exit(exit_status); }

bool Form1Widget::LineEditBox::ReplaceText(const std::string& text) {
  const QString new_text = QString::fromStdString(text);
  edit_->setText(new_text);
  // Reading the text back tells whether the edit kept it whole; a QLineEdit cuts text longer than
  // its maximum length.
  return edit_->text() == new_text;
}

}  // namespace window_qt
