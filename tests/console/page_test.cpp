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
#include <QtTest>

using namespace console;

class PageTest : public QObject {
    Q_OBJECT

private slots:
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
        QCOMPARE(image.size(), page.size() * page.devicePixelRatio());
        QCOMPARE(image.pixelColor(image.width() - 5, image.height() - 5), QColor(C::bg));
        // The title sits in the header at the page's margins.
        const QPoint titleAt = title->mapTo(&page, QPoint(0, 0));
        QCOMPARE(titleAt.x(), 28);
        QVERIFY2(titleAt.y() < 40, qPrintable(QString::number(titleAt.y())));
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
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(C::card));
        QCOMPARE(image.pixelColor(image.width() / 2, 0), QColor(C::border));
    }
};

QTEST_MAIN(PageTest)
#include "page_test.moc"
