/*
 * Makes fonts from a preferred family or, where that is not installed, the system's own. Each
 * function looks its family up once, on the first call, and keeps it, so the application object
 * must exist by then.
 */
#include "console/toolkit/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace console {

namespace {

QString familyOr(const QString& wanted, QFontDatabase::SystemFont fallback) {
    if (QFontDatabase::hasFamily(wanted)) return wanted;
    return QFontDatabase::systemFont(fallback).family();
}

}  // namespace

QFont uiFont(int points, bool bold) {
    static const QString family = familyOr(QStringLiteral("Segoe UI"), QFontDatabase::GeneralFont);
    QFont font(family, points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont monoFont(int points) {
    static const QString family = familyOr(QStringLiteral("Consolas"), QFontDatabase::FixedFont);
    QFont font(family, points);
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace console
