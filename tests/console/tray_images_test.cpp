// The tray's images: the asset icon, its dark grey fallback and the drawn red icon.
#include "host/tray_images.h"
#include "tests/console/support/host_fixture.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

/// The bounding box of the white letters.
QRect whiteInk(const QImage& image) {
    // The box starts null, and uniting a null rectangle with a pixel gives just that pixel, so an
    // image without white returns a box of width 0. Only opaque pure white counts: the blended
    // pixels at a letter's smoothed edge are left out.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(255, 255, 255, 255)) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

class TrayImagesTest : public QObject {
    Q_OBJECT

private slots:
    void drawnRedIconPixels_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("colour");
        const QColor clear(0, 0, 0, 0), outline(255, 60, 60, 255), fill(200, 20, 20, 255);
        // The points walk through the icon's layers. Down column 32, row 2 is outline, row 8 and
        // row 57 are fill and row 61 is outline; columns 0 and 63 stay transparent.
        QTest::newRow("corner outside the rounding") << QPoint(1, 1) << clear;
        QTest::newRow("outermost column") << QPoint(0, 32) << clear;
        QTest::newRow("last column") << QPoint(63, 32) << clear;
        QTest::newRow("top outline") << QPoint(32, 2) << outline;
        QTest::newRow("bottom outline") << QPoint(32, 61) << outline;
        QTest::newRow("fill below the top outline") << QPoint(32, 8) << fill;
        QTest::newRow("fill above the bottom outline") << QPoint(32, 57) << fill;
    }
    void drawnRedIconPixels() {
        QFETCH(QPoint, at);
        QFETCH(QColor, colour);
        const QImage image = host::drawRedIcon(64);
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(image.pixelColor(at), colour);
    }

    void drawnRedIconLettersAreCentredAndLegible() {
        const QImage image = host::drawRedIcon(64);
        const QRect ink = whiteInk(image);
        QVERIFY2(ink.width() >= 30 && ink.height() >= 18,
                 qPrintable(QStringLiteral("%1x%2").arg(ink.width()).arg(ink.height())));
        // The middle of columns 0 to 63 is 31.5, while QRect::center() gives whole numbers, so a
        // tolerance of 2 accepts 30 to 33.
        QVERIFY2(qAbs(ink.center().x() - 31.5) <= 2, qPrintable(QString::number(ink.center().x())));
        // Centred, then lifted by size / 50 (one pixel at 64).
        QVERIFY2(qAbs(ink.center().y() - 30.5) <= 2, qPrintable(QString::number(ink.center().y())));
        QVERIFY(ink.left() >= 4 && ink.right() <= 59);  // clear of the outline's outer edge
    }

    void missingAssetsGiveTheFallbacks() {
        QTemporaryDir empty;
        const QImage normal = host::makeIconImage(64, empty.path());
        QCOMPARE(normal.size(), QSize(64, 64));
        // Two corners and the centre have the same opaque grey, so this fallback has no rounding,
        // unlike the artwork.
        for (const QPoint at : {QPoint(0, 0), QPoint(32, 32), QPoint(63, 63)})
            QCOMPARE(normal.pixelColor(at), QColor(30, 30, 30, 255));
        QCOMPARE(host::makeRedIcon(64, empty.path()), host::drawRedIcon(64));
    }

    void assetIconIsScaledToSize() {
        const QImage icon = host::makeIconImage(64, console::test::HostFixture::resourceDir());
        QCOMPARE(icon.size(), QSize(64, 64));
        // The size check alone would also pass for the grey fallback; a different centre pixel
        // shows that the asset was really read.
        QVERIFY(icon.pixelColor(32, 32) != QColor(30, 30, 30, 255));
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);  // the artwork's rounded corner
    }

    void redAssetIsPreferredWhenPresent() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("assets"));
        QImage red(128, 128, QImage::Format_RGBA8888);
        // Green on purpose: the drawn icon has no such colour, so finding it in the result proves
        // that the file was used.
        red.fill(QColor(10, 200, 10, 255));
        QVERIFY(red.save(dir.filePath("assets/server_icon_red.png")));
        const QImage image = host::makeRedIcon(64, dir.path());
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(image.pixelColor(32, 32), QColor(10, 200, 10, 255));
    }

    void shotOfTheRedIcon() {
        // Fast transformation repeats pixels without smoothing, so each one becomes a sharp 4 by 4
        // block in the saved picture.
        const QImage big = host::drawRedIcon(64).scaled(256, 256, Qt::KeepAspectRatio, Qt::FastTransformation);
        QString dir = qEnvironmentVariable("BELLWICK_SHOTS_DIR");
        if (dir.isEmpty()) dir = QStringLiteral(BELLWICK_TEST_BINARY_DIR "/console-shots");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(big.save(QDir(dir).filePath("tray-red-icon.png")));
    }
};

QTEST_MAIN(TrayImagesTest)
#include "tray_images_test.moc"
