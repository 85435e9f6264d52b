// The Web Access page: its two addresses follow the base port, Copy and Open
// act on the right address, and the QR codes decode to exactly the addresses.
#include "console/panels/access_card.h"
#include "console/panels/web_access_panel.h"
#include "console/toolkit/api.h"
#include "console/toolkit/lan_address.h"
#include "console/toolkit/qr_code.h"
#include "console/toolkit/theme.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHostAddress>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace console;

namespace {

/// Every QR symbol zbarimg finds in the image file at `path`, one text per symbol.
QStringList decodeQrFile(const QString& path) {
    QProcess zbar;
    // --raw drops the symbol type in front of the text and --quiet the scan statistics, so
    // standard output holds just the decoded text, one symbol a line.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    // waitForFinished() is also false when the program cannot be started. The marker text then
    // fails the caller's QCOMPARE and appears in its message.
    if (!zbar.waitForFinished(30000)) return {QStringLiteral("<zbarimg did not finish>")};
    // The output ends in a newline; skipping empty parts keeps that from adding an empty entry. An
    // image without a symbol gives an empty list.
    return QString::fromUtf8(zbar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// Every QR symbol zbarimg finds in `image`, one text per symbol.
QStringList decodeQr(const QImage& image) {
    // The folder and the picture are deleted on return, which is late enough because
    // decodeQrFile() blocks until zbarimg has finished or timed out.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    if (!image.save(path)) return {QStringLiteral("<image not saved>")};
    return decodeQrFile(path);
}

}  // namespace

/// Records the addresses QDesktopServices was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in order and with repeats, so comparing the whole list also catches a click that opens
    // an address twice.
    QList<QUrl> opened;
public slots:
    // Has to stay a slot taking one QUrl: setUrlHandler() gets only the name "open" and looks it
    // up through the meta-object.
    void open(const QUrl& url) { opened << url; }
};

class WebAccessTest : public QObject {
    Q_OBJECT

    /// A page of the console's content-area size with the base URL at `port`,
    /// on a PC whose addresses are `addresses`.
    struct Shown {
        // Parent and owner of `page`, which is therefore never deleted by hand.
        QWidget content;
        WebAccessPanel* page = nullptr;
        // Read again whenever the page asks its source, so a test can change it and call refresh()
        // to move the PC to another network.
        QStringList addresses;
        // Most tests read the cards straight after this constructor, without refresh(), so the
        // addresses must be in place when it returns. The source captures `this`, so a Shown has
        // to stay where it was built.
        explicit Shown(int port, QStringList lan = {QStringLiteral("192.168.1.20")}) : addresses(std::move(lan)) {
            // The base URL is shared by the whole process. Its host is localhost while the cards
            // are expected to show the LAN address, so only the port carries over.
            setBaseUrl(QStringLiteral("http://localhost:%1").arg(port));
            content.resize(960, 760);
            page = new WebAccessPanel(&content);
            page->resize(content.size());
            page->setAddressSource([this] { return addresses; });
            // isVisible() is true only when the parents are shown too, so the checks on the
            // no-network line depend on this call.
            content.show();
        }
    };

private slots:
    void initTestCase() {
        applyTheme(*qApp);
        // A failure in initTestCase() makes QtTest skip the test functions, so a missing tool is
        // reported once and not as many decoding errors.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
                 "zbarimg (zbar-tools) is needed to decode the QR codes");
    }
    // Runs after each test function and data row, failed ones included, so a port such as 9000 or
    // 18080 does not leak into the next test.
    void cleanup() { setBaseUrl(QStringLiteral("http://localhost:8000")); }

    void addressIsTheLanAddressAndPortWithATrailingSlash() {
        QCOMPARE(WebAccessPanel::clientAddress(QStringLiteral("192.168.1.20"), 8000),
                 QStringLiteral("http://192.168.1.20:8000/"));
        QCOMPARE(WebAccessPanel::clientAddress(QStringLiteral("192.168.1.20"), 8001),
                 QStringLiteral("http://192.168.1.20:8001/"));
    }

    void qrSymbolIsTheSmallestVersionWithFivePixelModulesAndAQuietZoneOfTwo() {
        // 25 bytes fit version 2 (25 modules) at level M: (25 + 2 * 2) * 5 pixels.
        const QImage symbol = QrCode::render(QStringLiteral("http://192.168.1.20:8000/"), 5, 2);
        QCOMPARE(symbol.size(), QSize(145, 145));
        // With 5 pixels a module, the quiet zone of two modules covers pixels 0 to 9. Pixel 4 lies
        // in module 0, and pixel 10 is the first one of the symbol itself.
        QCOMPARE(symbol.pixelColor(4, 4), QColor(Qt::white));    // quiet zone
        QCOMPARE(symbol.pixelColor(10, 10), QColor(Qt::black));  // finder pattern corner
        QCOMPARE(decodeQr(symbol), QStringList{QStringLiteral("http://192.168.1.20:8000/")});
    }

    void textTooLongForAnySymbolShowsTheUnavailableText() {
        // The largest QR symbol, version 40 at level L, holds 2953 bytes, so 4000 fit no version
        // and render() returns a null image.
        const QString tooLong(4000, QLatin1Char('x'));
        QVERIFY(QrCode::render(tooLong, 5, 2).isNull());
        QWidget parent;
        // Declared after its parent so that it is destroyed first and leaves the parent's child
        // list. The other way round the parent would delete an object on the stack.
        const AccessCard card(QStringLiteral("Title"), QStringLiteral("Subtitle"), tooLong, &parent);
        QCOMPARE(card.qrLabel()->text(), QStringLiteral("(QR code unavailable)"));
        QVERIFY(card.qrLabel()->pixmap().isNull());
    }

    void cardsShowBothAddressesAndTheirQrCodesDecode_data() {
        QTest::addColumn<int>("port");
        QTest::newRow("base port 8000") << 8000;
        QTest::newRow("base port 9000") << 9000;
    }
    void cardsShowBothAddressesAndTheirQrCodesDecode() {
        QFETCH(int, port);
        Shown shown(port);
        const QString lan = QStringLiteral("192.168.1.20");
        const QString full = QStringLiteral("http://%1:%2/").arg(lan).arg(port);
        // The phone client is expected one port above the base port: 8001 for 8000, 9001 for 9000.
        const QString phone = QStringLiteral("http://%1:%2/").arg(lan).arg(port + 1);

        // Same order as `expected`, since the loop pairs the two arrays by index.
        AccessCard* cards[] = {shown.page->fullClientCard(), shown.page->phoneClientCard()};
        const QString expected[] = {full, phone};
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(cards[i]->address(), expected[i]);
            bool addressShown = false;
            // address() alone would not prove that the user sees the text, so some label in the
            // card must hold exactly this address.
            for (const QLabel* label : cards[i]->findChildren<QLabel*>()) addressShown |= label->text() == expected[i];
            QVERIFY2(addressShown, qPrintable(expected[i]));
            QLabel* qr = cards[i]->qrLabel();
            QCOMPARE(qr->size(), QSize(AccessCard::qrSide, AccessCard::qrSide));
            // grab() paints the label as it looks on the page, so a code scaled or clipped beyond
            // reading fails here even if the rendered symbol was good.
            QCOMPARE(decodeQr(qr->grab().toImage()), QStringList{expected[i]});
        }

        const QString shot = test::saveShot(&shown.content, port == 8000 ? QStringLiteral("webaccess")
                                                                         : QStringLiteral("webaccess-9000"));
        QVERIFY(!shot.isEmpty());
        QStringList fromShot = decodeQrFile(shot);
        // The order in which zbarimg reports the two symbols is not part of the test, so both
        // lists are sorted. Comparing whole lists also demands that the page shows exactly two
        // codes.
        fromShot.sort();
        QStringList both{full, phone};
        both.sort();
        QCOMPARE(fromShot, both);
    }

    void copyPutsTheCardsAddressOnTheClipboard() {
        Shown shown(8000);
        // Replaces whatever an earlier test left behind, so the expected address can only come
        // from the click.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(shown.page->phoneClientCard()->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:8001/"));
        QTest::mouseClick(shown.page->fullClientCard()->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:8000/"));
    }

    void openHandsTheCardsAddressToTheBrowser() {
        Shown shown(8000);
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QTest::mouseClick(shown.page->phoneClientCard()->openButton(), Qt::LeftButton);
        // Unset before the comparison, because a failing QCOMPARE returns at once and would leave
        // http links going to the recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("http://192.168.1.20:8001/"))});
    }

    void returnAndSpacePressCopyAndOpen_data() {
        QTest::addColumn<int>("key");
        // Outside a dialog a plain QPushButton reacts to Space but by default not to Return, so
        // this row checks something the Space row does not.
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void returnAndSpacePressCopyAndOpen() {
        QFETCH(int, key);
        Shown shown(8000);
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        // The key event goes straight to the button, so keyboard focus and tab order are not
        // covered here.
        QTest::keyClick(shown.page->phoneClientCard()->copyButton(), Qt::Key(key));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:8001/"));
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QTest::keyClick(shown.page->fullClientCard()->openButton(), Qt::Key(key));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("http://192.168.1.20:8000/"))});
    }

    void anAmberLineSaysSoWhenTheOnlyAddressIsLoopback_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QString>("shownAddress");
        QTest::newRow("loopback only") << QStringList{"127.0.0.1"} << true << "127.0.0.1";
        QTest::newRow("a LAN address") << QStringList{"192.168.1.20"} << false << "192.168.1.20";
        QTest::newRow("loopback listed first") << QStringList{"127.0.0.1", "10.0.0.7"} << false << "10.0.0.7";
        // With several LAN addresses the first in the list wins.
        QTest::newRow("two LAN addresses") << QStringList{"10.0.0.7", "192.168.1.20"} << false << "10.0.0.7";
    }
    void anAmberLineSaysSoWhenTheOnlyAddressIsLoopback() {
        QFETCH(QStringList, addresses);
        QFETCH(bool, warned);
        QFETCH(QString, shownAddress);
        Shown shown(8000, addresses);
        QLabel* line = shown.page->noNetworkLine();
        QCOMPARE(line->isVisible(), warned);
        // The text is set even while the line is hidden, so it is checked in all four rows.
        QCOMPARE(line->text(), QStringLiteral("No network found — connect this PC to the practice network"));
        // A widget may be styled only when first shown, and in three rows this one is hidden.
        // Polishing it now gives it its final colour before the palette is read.
        line->ensurePolished();
        QCOMPARE(line->palette().color(QPalette::WindowText), QColor(QStringLiteral("#fb8c00")));
        QCOMPARE(shown.page->fullClientCard()->address(), QStringLiteral("http://%1:8000/").arg(shownAddress));
        QCOMPARE(shown.page->phoneClientCard()->address(), QStringLiteral("http://%1:8001/").arg(shownAddress));
        if (warned) QVERIFY(!test::saveShot(&shown.content, QStringLiteral("webaccess-no-network")).isEmpty());
    }

    void theAddressesAreWorkedOutAgainEachTimeThePageIsShown() {
        Shown shown(8000, {QStringLiteral("127.0.0.1")});
        QVERIFY(shown.page->noNetworkLine()->isVisible());
        // Changing the list does not touch the page by itself; the new address appears once
        // refresh() asks the source again.
        shown.addresses = {QStringLiteral("192.168.50.114")};  // the PC joined the practice network
        shown.page->refresh();  // what the console does on showing the page
        QVERIFY(!shown.page->noNetworkLine()->isVisible());
        AccessCard* full = shown.page->fullClientCard();
        QCOMPARE(full->address(), QStringLiteral("http://192.168.50.114:8000/"));
        bool addressShown = false;
        for (const QLabel* label : full->findChildren<QLabel*>())
            addressShown |= label->text() == QLatin1String("http://192.168.50.114:8000/");
        QVERIFY(addressShown);
        QCOMPARE(decodeQr(full->qrLabel()->grab().toImage()), QStringList{QStringLiteral("http://192.168.50.114:8000/")});
        QCOMPARE(decodeQr(shown.page->phoneClientCard()->qrLabel()->grab().toImage()),
                 QStringList{QStringLiteral("http://192.168.50.114:8001/")});
    }

    void thisPcsAddressesNeverListLoopbackBesideAnother() {
        // Reads the real network of the machine running the test, so only rules that hold on any
        // PC are checked, not particular addresses.
        const QStringList addresses = WebAccessPanel::lanAddresses();
        QVERIFY(!addresses.isEmpty());
        // Loopback may appear only as the sole entry, when there is nothing better to offer.
        if (addresses.contains(QStringLiteral("127.0.0.1"))) QCOMPARE(addresses, QStringList{"127.0.0.1"});
        for (const QString& address : addresses)
            QVERIFY2(QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol, qPrintable(address));
        if (lanIp() != QLatin1String("127.0.0.1")) QCOMPARE(addresses.first(), lanIp());
    }

    void screenshotWithALongAddress() {
        setBaseUrl(QStringLiteral("http://localhost:18080"));
        // 15 characters is the longest an IPv4 address gets and five digits the longest port, so
        // the 29 characters of the full address are the widest text a card must hold.
        Shown shown(18080, {QStringLiteral("192.168.100.254")});
        shown.content.resize(740, 620);  // the smallest window's content area
        // No layout ties the page to `content`, so it has to be resized as well.
        shown.page->resize(shown.content.size());
        // Runs the event loop so that the layouts have moved the labels before their geometry is
        // read.
        QTest::qWait(50);
        for (AccessCard* card : {shown.page->fullClientCard(), shown.page->phoneClientCard()})
            for (const QLabel* label : card->findChildren<QLabel*>()) {
                // A label's own position is relative to its direct parent, so it is mapped to the
                // card first.
                const QRect inCard(label->mapTo(card, QPoint(0, 0)), label->size());
                QVERIFY2(card->rect().contains(inCard), qPrintable(label->text()));
                const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
                // Labels showing a picture have no text to cut off, so only the others are
                // measured.
                if (label->pixmap().isNull())
                    QVERIFY2(label->contentsRect().width() >= needed, qPrintable(label->text()));
            }
        // right() is the last column covered, so on a page 740 wide 739 passes and 740 fails.
        QVERIFY(shown.page->phoneClientCard()->geometry().right() < shown.page->width());
        QVERIFY(!test::saveShot(&shown.content, QStringLiteral("webaccess-long-address")).isEmpty());
    }
};

// Creates the QApplication that initTestCase() reaches through qApp. The Q_OBJECT classes are
// defined in this .cpp, so their moc output is included below.
QTEST_MAIN(WebAccessTest)
#include "web_access_test.moc"
