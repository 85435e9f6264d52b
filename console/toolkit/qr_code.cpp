/*
 * Encodes a text with libqrencode and paints its dark modules as squares on a white image, leaving
 * a white margin around them.
 */
#include "console/toolkit/qr_code.h"

#include <QPainter>

#include <memory>

#include <qrencode.h>

namespace console {

QImage QrCode::render(const QString& text, int modulePixels, int quietModules) {
    const QByteArray utf8 = text.toUtf8();
    // Version 0 asks for the smallest symbol; M is the generator's usual level.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!symbol || modulePixels <= 0 || quietModules < 0) return {};

    const int modules = symbol->width;
    // The margin counts on both sides: 21 modules with 4 quiet ones at 5 pixels give (21 + 8) * 5
    // = 145 pixels.
    const int side = (modules + 2 * quietModules) * modulePixels;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!(symbol->data[y * modules + x] & 1)) continue;  // bit 0: dark module
            painter.fillRect((x + quietModules) * modulePixels, (y + quietModules) * modulePixels,
                             modulePixels, modulePixels, Qt::black);
        }
    }
    return image;
}

}  // namespace console
