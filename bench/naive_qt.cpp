// The Linux front's naive baseline, never shipped: the shipped Form1Widget
// with Timer1 left idle, each tick driven instead by a plain periodic 1000 ms
// QTimer at Qt's default (coarse) precision. Every expiry is taken as a tick.
#include <QApplication>
#include <QTimer>

#include "form1_widget.h"
#include "form_description.h"

int main(int argc, char* argv[]) {
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication app(qt_argc, argv);
  window_qt::Form1Widget form1;
  form1.StopTimer1();
  QTimer naive_timer;
  QObject::connect(&naive_timer, &QTimer::timeout, &form1, [&form1] {
    window::Form1& form = form1.form();
    form.OnTimer1(form.schedule().next_deadline());
    form1.StopTimer1();  // as the tick re-armed it
  });
  naive_timer.start(window::kForm1.timer_interval);
  form1.show();
  return QApplication::exec();
}
