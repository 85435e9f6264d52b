// The page frame every console page builds on, and the shared widgets.
#include "console/toolkit/page.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/theme.h"
#include "console/toolkit/widgets.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace console;

namespace {

/// A page that lays out its rule the way some pages ask for: a subtitle under
/// the header and its own spacing around the rule.
class SpacedPage : public Page {
public:
    // The header parts go in before the body, and the closing stretch takes up the spare height.
    // Without it the spare height could spread around the first line, and the gap below the rule
    // would no longer be just `below`.
    SpacedPage(QWidget* contentArea, int above, int below) : Page(contentArea, QStringLiteral("OpenDental Bridge")) {
        auto* subtitle = new QLabel(QStringLiteral("Auto-populate room cards from the schedule."));
        subtitle->setObjectName(QStringLiteral("subtitle"));
        addBelowHeader(subtitle);
        setRuleSpacing(above, below);
        auto* first = new QLabel(QStringLiteral("first body line"));
        first->setObjectName(QStringLiteral("firstBodyLine"));
        body()->addWidget(first);
        body()->addStretch(1);
    }
};

/// A page whose rows hold a button and are replaced on rebuild, as list pages do.
class RowsPage : public Page {
public:
    explicit RowsPage(QWidget* contentArea) : Page(contentArea, QStringLiteral("Staff Users")) {
        auto* add = new QPushButton(QStringLiteral("+ Add User"), this);
        add->setObjectName(QStringLiteral("primary"));
        header()->addWidget(add);
        // The first rebuild finds no old rows, so no focus is handed over during construction;
        // later rebuilds rely on this button as the place where focus goes.
        setPrimaryControl(add);
        rebuild();
    }
    // Swaps the row container for a new one. The order matters: focus is handed over while the old
    // rows are still shown, because Qt picks another widget by itself once a focused one is
    // hidden.
    void rebuild() {
        if (rows) {
            keepFocusFrom(rows);
            rows->hide();
            // The old rows live on until the event loop runs, so for a short time two buttons
            // named rowEdit exist. Deferring the deletion also lets a rebuild be started from a
            // button inside those rows.
            rows->deleteLater();
        }
        rows = new QWidget(this);
        auto* layout = new QVBoxLayout(rows);
        auto* edit = new QPushButton(QStringLiteral("Edit"), rows);
        edit->setObjectName(QStringLiteral("rowEdit"));
        layout->addWidget(edit);
        body()->addWidget(rows);
        rows->show();
    }
    // Null until the constructor's first rebuild; afterwards it points at the current container,
    // which the page owns as its parent.
    QWidget* rows = nullptr;
};

// Mapping into the page's coordinates makes widgets with different parents comparable.
int topIn(const QWidget* widget, const QWidget* page) { return widget->mapTo(page, QPoint(0, 0)).y(); }
// This is the first pixel row below the widget, so subtracting it from another widget's top gives
// the gap. A rule at 40 with height 1 ends at 41, and a label at 51 is then 10 away.
int bottomIn(const QWidget* widget, const QWidget* page) { return topIn(widget, page) + widget->height(); }

}  // namespace

// Each test builds its own page or widget. What they share is the application's style sheet, set
// once before the first test runs.
class PageTest : public QObject {
    Q_OBJECT

private slots:
    // The font, colour and style sheet checks below depend on the theme, so it must be in place
    // before any widget is built.
    void initTestCase() { applyTheme(*qApp); }

    void pageShowsItsTitleOnThePageBackground() {
        QWidget content;
        content.resize(900, 600);
        Page page(&content, QStringLiteral("Room Grid Editor"));
        page.resize(content.size());
        content.show();

        const auto* title = page.findChild<QLabel*>(QStringLiteral("pageTitle"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Room Grid Editor"));
        QVERIFY(title->font().bold());
        QCOMPARE(title->font().pointSize(), 22);

        const QString shot = test::saveShot(&page, QStringLiteral("page-frame"));
        QVERIFY(!shot.isEmpty());
        const QImage image(shot);
        // The picture is in device pixels: at a ratio of 2, a page of 900 by 600 gives 1800 by
        // 1200.
        QCOMPARE(image.size(), page.size() * page.devicePixelRatio());
        // Five pixels in from the bottom right corner lies clear of the title and shows the plain
        // background.
        QCOMPARE(image.pixelColor(image.width() - 5, image.height() - 5), QColor(C::bg));
        // The title sits in the header at the page's margins.
        const QPoint titleAt = title->mapTo(&page, QPoint(0, 0));
        QCOMPARE(titleAt.x(), 28);
        QVERIFY2(titleAt.y() < 40, qPrintable(QString::number(titleAt.y())));
    }

    void theStyleSheetHasEveryColourFilledIn() {
        const QString sheet = qApp->styleSheet();
        // Compares a whole rule with its two colours filled in, so swapped arguments would be
        // noticed as well as missing ones.
        QVERIFY(sheet.contains(QStringLiteral("QToolTip { background: %1; color: %2;").arg(C::panel, C::text)));
        // Finds a placeholder such as %1 or {text} that was never replaced. An ordinary block like
        // "{ color: ..." does not match, because a blank follows its brace.
        static const QRegularExpression leftOver(QStringLiteral("%\\d|\\{[a-z0-9]+\\}"));
        const auto found = leftOver.match(sheet);
        QVERIFY2(!found.hasMatch(), qPrintable(found.captured()));
    }

    void aDisabledMenuRowIsDimmerThanAnEnabledOne() {
        QMenu menu;
        QAction* state = menu.addAction(QStringLiteral("Bellwick  [Running]"));
        state->setEnabled(false);
        QAction* copy = menu.addAction(QStringLiteral("Copy Server URL"));
        // popup() returns at once, whereas exec() would block the test until the menu closed.
        menu.popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QImage image = menu.grab().toImage();
        // Returns the highest grey value in a row of the menu. With light text on a dark ground
        // this is the text itself, so no position of a letter has to be known.
        const auto brightest = [&](QAction* action) {
            const QRect row = menu.actionGeometry(action);
            int best = 0;
            // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in
            // both loops.
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = row.left(); x <= row.right(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
            return best;
        };
        // qGray weighs the channels while lightness() takes the middle of the largest and
        // smallest, so the two scales differ a little. The allowances of 8 and 24 leave room for
        // that and for smoothed glyph edges.
        QVERIFY2(brightest(state) <= QColor(C::text2).lightness() + 8, qPrintable(QString::number(brightest(state))));
        QVERIFY2(brightest(copy) >= QColor(C::text).lightness() - 24, qPrintable(QString::number(brightest(copy))));
        test::saveShot(&menu, QStringLiteral("menu-disabled-row"));
    }

    void aPageChoosesTheSpaceAroundItsRule_data() {
        QTest::addColumn<int>("above");
        QTest::addColumn<int>("below");
        QTest::newRow("open dental") << 10 << 10;
        QTest::newRow("server") << 8 << 8;
        // With zero the rule must touch both neighbours, which shows that no layout spacing is
        // added on top of the chosen values.
        QTest::newRow("none") << 0 << 0;
    }

    void aPageChoosesTheSpaceAroundItsRule() {
        QFETCH(int, above);
        QFETCH(int, below);
        QWidget content;
        content.resize(900, 600);
        SpacedPage page(&content, above, below);
        page.resize(content.size());
        content.show();
        // The positions below are final only after the layout has run, so the window has to be
        // exposed first.
        QVERIFY(QTest::qWaitForWindowExposed(&content));

        const auto* title = page.findChild<QLabel*>(QStringLiteral("pageTitle"));
        const auto* subtitle = page.findChild<QLabel*>(QStringLiteral("subtitle"));
        const auto* rule = page.findChild<QFrame*>(QStringLiteral("pageRule"));
        const auto* first = page.findChild<QLabel*>(QStringLiteral("firstBodyLine"));
        QVERIFY(title && subtitle && rule && first);
        QCOMPARE(rule->height(), 1);
        QVERIFY2(topIn(subtitle, &page) >= bottomIn(title, &page), "the subtitle sits under the title");
        // The space above is measured from the subtitle, since that is the last thing before the
        // rule on this page.
        QCOMPARE(topIn(rule, &page) - bottomIn(subtitle, &page), above);
        QCOMPARE(topIn(first, &page) - bottomIn(rule, &page), below);
        QCOMPARE(subtitle->mapTo(&page, QPoint(0, 0)).x(), 28);
        test::saveShot(&page, QStringLiteral("page-frame-rule-%1-%2").arg(above).arg(below));
    }

    void aPageThatSetsNothingKeepsTheUsualSpacing() {
        QWidget content;
        content.resize(900, 600);
        Page page(&content, QStringLiteral("Room Grid Editor"));
        page.resize(content.size());
        content.show();
        QVERIFY(QTest::qWaitForWindowExposed(&content));
        const auto* title = page.findChild<QLabel*>(QStringLiteral("pageTitle"));
        const auto* rule = page.findChild<QFrame*>(QStringLiteral("pageRule"));
        QVERIFY(title && rule);
        // There is no subtitle here, so the space above the rule starts at the bottom of the
        // title.
        QCOMPARE(topIn(rule, &page) - bottomIn(title, &page), Page::defaultSpaceAboveRule);
    }

    void aRebuildMovesTheFocusFromItsRowsToThePrimaryControl_data() {
        QTest::addColumn<QString>("focusedBefore");
        QTest::addColumn<QString>("focusedAfter");
        QTest::newRow("a control in the rows") << "rowEdit" << "primary";
        // Focus outside the rows must not be touched: a rebuild that always jumped to the primary
        // control would fail this row.
        QTest::newRow("the window's first control stays") << "restartButton" << "restartButton";
        QTest::newRow("the primary control stays") << "primary" << "primary";
    }
    void aRebuildMovesTheFocusFromItsRowsToThePrimaryControl() {
        QFETCH(QString, focusedBefore);
        QFETCH(QString, focusedAfter);
        // Restart comes first in the window's focus chain, as in the console's sidebar.
        QWidget window;
        auto* column = new QHBoxLayout(&window);
        auto* restart = new QPushButton(QStringLiteral("⟳ Restart"), &window);
        restart->setObjectName(QStringLiteral("restartButton"));
        column->addWidget(restart);
        auto* content = new QWidget(&window);
        column->addWidget(content, 1);
        auto* page = new RowsPage(content);
        (new QVBoxLayout(content))->addWidget(page);
        window.resize(700, 400);
        window.show();
        // QApplication::focusWidget() is null while no window of the application is active, so
        // waiting for exposure would not be enough.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        window.findChild<QWidget*>(focusedBefore)->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget()->objectName(), focusedBefore);
        page->rebuild();
        // Gives the event loop time to delete the old rows, so that a focus change caused by the
        // deletion would show up in the checks.
        QTest::qWait(20);
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focusedAfter);
    }

    void aPageWithoutAPrimaryControlKeepsTheFocusItself() {
        QWidget content;
        Page page(&content, QStringLiteral("Server & Maintenance"));
        auto* rows = new QPushButton(QStringLiteral("Ping"), &page);
        content.resize(400, 300);
        content.show();
        QVERIFY(QTest::qWaitForWindowActive(&content));
        rows->setFocus(Qt::TabFocusReason);
        // The focused button itself is passed here, not a container around it. With no primary
        // control set, the page becomes the focus widget.
        Page::keepFocusFrom(rows);
        QCOMPARE(QApplication::focusWidget(), &page);
    }

    void cardIsDrawnInTheCardColour() {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        QFrame* card = makeCard(&host);
        card->setMinimumSize(200, 120);
        layout->addWidget(card);
        makeDivider(&host, layout);
        host.resize(240, 180);
        host.show();
        const QImage image = card->grab().toImage();
        // The grab holds the card alone, so these coordinates are its own: the middle shows the
        // fill, and the topmost pixel row, halfway along, shows the border away from the corners.
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(C::card));
        QCOMPARE(image.pixelColor(image.width() / 2, 0), QColor(C::border));
    }
};

// Supplies a main() with the QApplication that widgets need. As the Q_OBJECT class is defined in a
// .cpp file, its moc output has to be included after it.
QTEST_MAIN(PageTest)
#include "page_test.moc"
