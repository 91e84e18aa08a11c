// The Qt front of Form1 on the offscreen platform, with counter readings
// handed in by the test and ticks driven past their deadlines.
#include <QAccessible>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>

#include "failure_report_watch.h"
#include "form1_widget.h"
#include "form_description.h"
#include "runtime_error.h"
#include "sampler_cases.h"
#include "timer_settings.h"

using window_qt::Form1Widget;

namespace {

using Readings = QList<qint32>;

// Plays back readings, one per call.
struct ScriptedCounter {
  std::deque<qint32> readings;
  measure::CounterRead reader() {
    return [this] {
      if (readings.empty()) throw measure::RuntimeError("No reading left in the test's script.");
      const qint32 reading = readings.front();
      readings.pop_front();
      return reading;
    };
  }
};

QLineEdit* Box(const Form1Widget& widget, const QString& name) {
  return widget.findChild<QLineEdit*>(name, Qt::FindDirectChildrenOnly);
}

QStringList Texts(const Form1Widget& widget) {
  return {Box(widget, "cnt")->text(), Box(widget, "onesamp")->text(), Box(widget, "ave")->text()};
}

QTimer* Timer1(const Form1Widget& widget) { return widget.findChild<QTimer*>("Timer1"); }

// The widget on a clock of the test's own, which each tick moves on to its
// deadline: the ticks are one interval apart without waiting for them in
// real time.
class TestClockWidget : public Form1Widget {
 public:
  using Form1Widget::Form1Widget;

  Clock::time_point Now() override { return now_; }
  // Timer1's clock keeps pace with the test's: Form1Widget's constructor
  // read both real clocks.
  tick::ToolkitClock::time_point ToolkitNow() override { return toolkit_start_ + (now_ - start_); }
  Clock::duration Suspended() override { return {}; }
  void Tick() {
    now_ = form().schedule().next_deadline();
    form().OnTimer1();
  }

 private:
  const Clock::time_point start_ = Clock::now();
  const tick::ToolkitClock::time_point toolkit_start_ = tick::ToolkitClock::now();
  Clock::time_point now_ = start_;
};

// One tick of Timer1 at its deadline.
void Tick(TestClockWidget& widget) { widget.Tick(); }

// Feeds each reading to one tick.
void TickThrough(TestClockWidget& widget, ScriptedCounter& counter, const Readings& readings) {
  for (qint32 reading : readings) {
    counter.readings.push_back(reading);
    Tick(widget);
  }
}

const QStringList kEmptyBoxes{"", "", ""};

}  // namespace

class Form1WidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void layoutInPixels_data();
  void layoutInPixels();
  void boxesKeepTheirPlaceOnResize();
  void windowSettings();
  void timer1RunsFromCreation();
  void tabOrder_data();
  void tabOrder();
  void accessibleNames_data();
  void accessibleNames();
  void textsAfterReadings_data();
  void textsAfterReadings();
  void typedTextStaysUntilNextAcceptedSample_data();
  void typedTextStaysUntilNextAcceptedSample();
  void failureIsReportedOnceAndEndsTheProgram_data();
  void failureIsReportedOnceAndEndsTheProgram();
  void closingBeforeTheFirstTickEndsWithoutReading();
};

void Form1WidgetTest::layoutInPixels_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("at96dpi");  // for Form1 its client area on the screen

  QTest::newRow("Form1") << "Form1" << QRect(130, 122, 196, 36);
  QTest::newRow("onesamp") << "onesamp" << QRect(48, 8, 65, 19);
  QTest::newRow("ave") << "ave" << QRect(120, 8, 65, 19);
  QTest::newRow("cnt") << "cnt" << QRect(8, 8, 33, 19);
}

void Form1WidgetTest::layoutInPixels() {
  QFETCH(QString, name);
  QFETCH(QRect, at96dpi);

  Form1Widget widget([] { return 0; });
  QCOMPARE(widget.logicalDpiX(), 96);
  QCOMPARE(widget.logicalDpiY(), 96);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));

  const QWidget* item = name == "Form1" ? static_cast<QWidget*>(&widget) : Box(widget, name);
  QVERIFY(item);
  QCOMPARE(item->geometry(), at96dpi);
}

void Form1WidgetTest::boxesKeepTheirPlaceOnResize() {
  Form1Widget widget([] { return 0; });
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));
  const auto places = [&widget] {
    QList<QRect> rects;
    for (const char* name : {"cnt", "onesamp", "ave"}) rects << Box(widget, name)->geometry();
    return rects;
  };
  const QList<QRect> before = places();

  for (const QSize& size : {QSize(600, 300), QSize(60, 20)}) {
    widget.resize(size);
    QTRY_COMPARE(widget.size(), size);
    QCOMPARE(places(), before);
  }
}

void Form1WidgetTest::windowSettings() {
  Form1Widget widget([] { return 0; });
  QCOMPARE(widget.windowTitle(), QString("Form1"));
  QCOMPARE(widget.objectName(), QString("Form1"));
  QVERIFY(widget.autoFillBackground());
  QCOMPARE(widget.palette().color(QPalette::Window), widget.palette().color(QPalette::Highlight));
  QVERIFY(widget.palette().color(QPalette::Window) != QApplication::palette().color(QPalette::Window));

  // Set up in this order, each a right-aligned, editable box.
  QStringList boxes;
  for (const QObject* child : widget.children()) {
    const auto* box = qobject_cast<const QLineEdit*>(child);
    if (!box) continue;
    boxes << box->objectName();
    QCOMPARE(box->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QVERIFY(!box->isReadOnly());
    QVERIFY(box->isEnabled());
  }
  QCOMPARE(boxes, QStringList({"onesamp", "ave", "cnt"}));
}

void Form1WidgetTest::timer1RunsFromCreation() {
  TestClockWidget widget([] { return 0; });
  QTimer* timer1 = Timer1(widget);
  QVERIFY(timer1);
  QVERIFY(timer1->isActive());
  QVERIFY(timer1->isSingleShot());
  QCOMPARE(timer1->timerType(), Qt::PreciseTimer);
  // Armed to expire `approach` ahead of the deadline; from there Timer1 is
  // aimed a little ahead of it and the tick waits out the rest.
  const auto first_delay = static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(window::kForm1.timer_interval - tick::kQtTimerSettings.approach)
          .count());
  QCOMPARE(timer1->interval(), first_delay);

  // Re-armed for one interval after the first reading, less the same
  // approach, converted to Timer1's clock at the rate measured over the first
  // interval, which the real clocks read as the widget was made move by a
  // few ppm: the rounded-up delay may come out a millisecond longer.
  Tick(widget);
  QVERIFY(timer1->isActive());
  QVERIFY2(timer1->interval() > first_delay - 10 && timer1->interval() <= first_delay + 1,
           qPrintable(QString::number(timer1->interval())));
}

void Form1WidgetTest::tabOrder_data() {
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<QStringList>("focus");

  QTest::newRow("Tab") << Qt::KeyboardModifiers() << QStringList({"cnt", "ave", "onesamp", "cnt"});
  QTest::newRow("Shift+Tab") << Qt::KeyboardModifiers(Qt::ShiftModifier)
                             << QStringList({"cnt", "onesamp", "ave", "cnt"});
}

void Form1WidgetTest::tabOrder() {
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(QStringList, focus);

  Form1Widget widget([] { return 0; });
  widget.show();
  QApplication::setActiveWindow(&widget);
  QVERIFY(QTest::qWaitForWindowActive(&widget));
  Box(widget, focus.first())->setFocus();

  QStringList visited{QApplication::focusWidget()->objectName()};
  for (qsizetype i = 1; i < focus.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    visited << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(visited, focus);
}

void Form1WidgetTest::accessibleNames_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("accessibleName");
  QTest::addColumn<QString>("description");

  QTest::newRow("Form1") << "Form1"
                         << "Form1"
                         << "";
  QTest::newRow("cnt") << "cnt"
                       << "Accepted samples"
                       << "How many one-second samples the meter has accepted";
  QTest::newRow("onesamp") << "onesamp"
                           << "Latest sample"
                           << "Counts of the counter in the latest one-second interval";
  QTest::newRow("ave") << "ave"
                       << "Average"
                       << "Whole part of the average of all accepted samples, in counts per interval";
}

// What a screen reader announces: the name and description of each box, with
// its figure as the value, and the window by its caption; and nothing of it
// on the screen (no label, no tooltip).
void Form1WidgetTest::accessibleNames() {
  QFETCH(QString, name);
  QFETCH(QString, accessibleName);
  QFETCH(QString, description);

  ScriptedCounter counter;
  TestClockWidget widget(counter.reader());
  widget.show();
  TickThrough(widget, counter, {100, 1100});
  QWidget* item = name == "Form1" ? static_cast<QWidget*>(&widget) : Box(widget, name);
  QVERIFY(item);

  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
  QVERIFY(accessible);
  QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
  QCOMPARE(accessible->text(QAccessible::Description), description);
  if (item != &widget) {
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Value), Box(widget, name)->text());
  }
  QVERIFY(item->toolTip().isEmpty());
  QCOMPARE(widget.findChildren<QWidget*>().size(), 3);
}

// The sampler's shared cases (tests/sampler_cases.txt), tick by tick.
void Form1WidgetTest::textsAfterReadings_data() {
  QTest::addColumn<Readings>("readings");         // one per tick
  QTest::addColumn<QList<QStringList>>("texts");  // cnt, onesamp, ave after each tick

  for (const testing_support::SamplerCase& c : testing_support::SamplerCases()) {
    Readings readings;
    QList<QStringList> texts;
    for (const testing_support::SamplerTick& tick : c.ticks) {
      readings << tick.reading;
      QStringList after;
      for (const std::string& text : tick.texts) after << QString::fromStdString(text);
      texts << after;
    }
    QTest::newRow(c.name.c_str()) << readings << texts;
  }
}

void Form1WidgetTest::textsAfterReadings() {
  QFETCH(Readings, readings);
  QFETCH(QList<QStringList>, texts);

  ScriptedCounter counter;
  TestClockWidget widget(counter.reader());
  widget.show();
  QCOMPARE(Texts(widget), kEmptyBoxes);
  for (qsizetype i = 0; i < readings.size(); ++i) {
    TickThrough(widget, counter, {readings[i]});
    QVERIFY2(Texts(widget) == texts[i],
             qPrintable(QString("tick %1: %2").arg(i + 1).arg(Texts(widget).join(' '))));
  }
}

void Form1WidgetTest::typedTextStaysUntilNextAcceptedSample_data() {
  QTest::addColumn<Readings>("before");  // ticks before the user types
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<Readings>("after");     // ticks after
  QTest::addColumn<QStringList>("texts");  // cnt, onesamp, ave

  QTest::newRow("through the priming tick") << Readings{} << "cnt"
                                            << "42" << Readings{100} << QStringList({"42", "", ""});
  QTest::newRow("replaced by the first sample")
      << Readings{} << "ave"
      << "hello" << Readings{100, 1100} << QStringList({"1", "1000", "1000"});
  QTest::newRow("kept through a dropped sample") << Readings{100, 1100} << "onesamp"
                                                 << "7" << Readings{1100} << QStringList({"1", "10007", "1000"});
  QTest::newRow("measurement goes on underneath")
      << Readings{100, 1100} << "cnt"
      << "x" << Readings{1100, 1600} << QStringList({"2", "500", "750"});
}

void Form1WidgetTest::typedTextStaysUntilNextAcceptedSample() {
  QFETCH(Readings, before);
  QFETCH(QString, box);
  QFETCH(QString, typed);
  QFETCH(Readings, after);
  QFETCH(QStringList, texts);

  ScriptedCounter counter;
  TestClockWidget widget(counter.reader());
  widget.show();
  QApplication::setActiveWindow(&widget);
  QVERIFY(QTest::qWaitForWindowActive(&widget));
  TickThrough(widget, counter, before);

  QLineEdit* edit = Box(widget, box);
  edit->setFocus();
  edit->end(false);
  const QString typed_text = edit->text() + typed;
  QTest::keyClicks(edit, typed);
  QCOMPARE(edit->text(), typed_text);

  TickThrough(widget, counter, after);
  QCOMPARE(Texts(widget), texts);
}

void Form1WidgetTest::failureIsReportedOnceAndEndsTheProgram_data() {
  QTest::addColumn<Readings>("readings");  // a tick past the end of them finds no counter
  QTest::addColumn<QString>("narrowBox");  // a box too short for its text, if any
  QTest::addColumn<int>("ticks");
  QTest::addColumn<QString>("report");
  QTest::addColumn<QStringList>("texts");

  QTest::newRow("no counter at the first tick")
      << Readings{} << "" << 3 << "tickmeter: No reading left in the test's script." << kEmptyBoxes;
  QTest::newRow("ave refuses its text")
      << Readings{100, 1100} << "ave" << 3 << "tickmeter: The box \"ave\" refused its new text."
      << QStringList({"1", "1000", "10"});
}

void Form1WidgetTest::failureIsReportedOnceAndEndsTheProgram() {
  QFETCH(Readings, readings);
  QFETCH(QString, narrowBox);
  QFETCH(int, ticks);
  QFETCH(QString, report);
  QFETCH(QStringList, texts);

  ScriptedCounter counter;
  counter.readings.assign(readings.begin(), readings.end());
  TestClockWidget widget(counter.reader());
  if (!narrowBox.isEmpty()) Box(widget, narrowBox)->setMaxLength(2);
  widget.show();

  FailureReportWatch watch;
  const int status = watch.RunUntilProgramEnds(Timer1(widget), [&] {
    // Ticks already due when the failure stops Timer1 do nothing.
    for (int i = 0; i < ticks; ++i) Tick(widget);
  });
  QCOMPARE(status, 1);
  QCOMPARE(watch.reports, QStringList{report});
  QVERIFY(!watch.timer1_active_during_report);
  QVERIFY(!Timer1(widget)->isActive());
  QCOMPARE(Texts(widget), texts);
}

void Form1WidgetTest::closingBeforeTheFirstTickEndsWithoutReading() {
  int reads = 0;
  Form1Widget widget([&reads] { return ++reads; });
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));

  FailureReportWatch watch;
  const int status = watch.RunUntilProgramEnds(Timer1(widget), [&widget] { widget.close(); });
  QCOMPARE(status, 0);
  QCOMPARE(reads, 0);
  QVERIFY(watch.reports.isEmpty());
}

QTEST_MAIN(Form1WidgetTest)
#include "form1_widget_test.moc"
