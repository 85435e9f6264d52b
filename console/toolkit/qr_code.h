#pragma once
// QR symbols drawn black on white with libqrencode.
#include <QImage>
#include <QString>

namespace console {

class QrCode {
public:
    /// `text` as a QR symbol in the smallest version that holds it, each module
    /// `modulePixels` wide, with `quietModules` white modules around it.
    /// A null image when the text cannot be encoded.
    static QImage render(const QString& text, int modulePixels, int quietModules);
};

}  // namespace console
