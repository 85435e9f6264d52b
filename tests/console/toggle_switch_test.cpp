// The on/off switch from the keyboard: the keys that flip it and those that do not.
#include "console/toolkit/toggle_switch.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

using namespace console;

class ToggleSwitchTest : public QObject {
    Q_OBJECT

private slots:
    void keysFlipItAsAClickDoes_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("flips");
        QTest::newRow("Space") << int(Qt::Key_Space) << true;
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter) << true;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << false;
        QTest::newRow("a letter") << int(Qt::Key_A) << false;
    }
    void keysFlipItAsAClickDoes() {
        QFETCH(int, key);
        QFETCH(bool, flips);
        QWidget window;
        auto* toggle = new ToggleSwitch(QColor("#2e7d32"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        toggle->setFocus();
        // Counting clicked as well as reading the state shows that a key goes through the button's
        // click path, so code connected to clicked hears the keyboard too.
        QSignalSpy clicked(toggle, &QAbstractButton::clicked);

        QTest::keyClick(toggle, Qt::Key(key));
        QCOMPARE(toggle->isChecked(), flips);
        QCOMPARE(clicked.count(), flips ? 1 : 0);

        // The second press ends unchecked in each row: a flipping key went on and off again,
        // another key never moved it. The click count, 2 against 0, tells the two apart.
        QTest::keyClick(toggle, Qt::Key(key));
        QCOMPARE(toggle->isChecked(), false);
        QCOMPARE(clicked.count(), flips ? 2 : 0);
    }

    void aHeldReturnFlipsItOnce() {
        QWidget window;
        auto* toggle = new ToggleSwitch(QColor("#2e7d32"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        toggle->setFocus();
        QTest::keyPress(toggle, Qt::Key_Return);
        // The last argument marks this press as auto-repeat, as a keyboard sends while a key is
        // held down.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(toggle, &repeat);
        QTest::keyRelease(toggle, Qt::Key_Return);
        // One flip leaves the switch on. Had the repeat flipped it as well, it would be off again
        // here.
        QVERIFY(toggle->isChecked());
    }
};

QTEST_MAIN(ToggleSwitchTest)
#include "toggle_switch_test.moc"
