/*
 * Makes square tray images of a requested size, taking a picture file under the resource directory
 * when one loads and painting a substitute when none does. A null image from loadScaled is the
 * signal to try the next source, so a damaged file is passed over like an absent one. The painted
 * red icon is built from two nested rounded squares and two letters, with measures derived from
 * the size. The font family is looked up once and shared by later drawings.
 */
#include "host/tray_images.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace host {

namespace {

// The aspect ratio is ignored so that the result is exactly size by size; a picture that isn't
// square is stretched.
QImage loadScaled(const QString& path, int size) {
    QImage image(path);
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_RGBA8888)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

/// Arial Bold where the Windows font file exists, otherwise any bold sans.
QFont letterFont(int pixelSize) {
    // The static initialiser runs on the first call only, so the font file is registered once
    // however often icons are drawn.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("C:/Windows/Fonts/arialbd.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty()) return families.first();
        // Narrow bold faces first: the letters have to fit inside the outline.
        for (const char* name : {"Arial", "Liberation Sans", "Arimo", "DejaVu Sans Condensed"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(name))) return QString::fromLatin1(name);
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    // Pixels, not points, keep the letters in proportion to the image whatever the screen's
    // resolution.
    font.setPixelSize(pixelSize);
    return font;
}

// One pair of edges serves both axes: left 1 and right 31 give a 30 by 30 square whose corner is
// at (1, 1).
QPainterPath roundedSquare(int left, int right, int radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(left, left, right - left, right - left), radius, radius);
    return path;
}

}  // namespace

QImage makeIconImage(int size, const QString& resourceDir) {
    const QDir dir(resourceDir);
    for (const char* name : {"assets/server_icon.png", "assets/logo.png"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // A file that exists but can't be decoded doesn't end the search; the next name or the
        // plain square follows.
        if (QFile::exists(path)) {
            const QImage image = loadScaled(path, size);
            if (!image.isNull()) return image;
        }
    }
    QImage plain(size, size, QImage::Format_RGBA8888);
    plain.fill(QColor(30, 30, 30, 255));
    return plain;
}

QImage makeRedIcon(int size, const QString& resourceDir) {
    const QString path = QDir(resourceDir).filePath(QStringLiteral("assets/server_icon_red.png"));
    if (QFile::exists(path)) {
        const QImage image = loadScaled(path, size);
        if (!image.isNull()) return image;
    }
    return drawRedIcon(size);
}

QImage drawRedIcon(int size) {
    QImage image(size, size, QImage::Format_RGBA8888);
    // A new QImage holds uninitialised pixels, so it is cleared first; the area outside the
    // rounded corners stays transparent.
    image.fill(QColor(0, 0, 0, 0));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The outline is drawn inward from the square's edge, as wide as size / 16.
    const int radius = std::max(4, size / 5);
    const int outline = std::max(1, size / 16);
    // The second fill covers all but a ring of the first. At size 32 the radius is 6 and the
    // outline 2: the outer square runs from 1 to 31, the inner from 3 to 29 with radius 4.
    painter.fillPath(roundedSquare(1, size - 1, radius), QColor(255, 60, 60, 255));
    painter.fillPath(roundedSquare(1 + outline, size - 1 - outline, std::max(0, radius - outline)),
                     QColor(200, 20, 20, 255));

    const QFont font = letterFont(static_cast<int>(size * 0.52));
    // The rectangle is relative to the text's baseline origin and its top is normally negative,
    // hence the subtraction of left and top below.
    const QRect ink = QFontMetrics(font).tightBoundingRect(QStringLiteral("BW"));
    // Centre the letters' ink, lifted by size / 50.
    const int x = (size - ink.width()) / 2 - ink.left();
    // With size 32, ink height 12 and top -12 this gives 10 - 0 + 12 = 22. The lift is zero below
    // size 50.
    const int y = (size - ink.height()) / 2 - size / 50 - ink.top();
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 255));
    painter.drawText(x, y, QStringLiteral("BW"));
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
}

}  // namespace host
