/*
 * Writes a one-screen description as JSON into a temporary folder and points QT_QPA_PLATFORM at
 * that file, so the offscreen platform starts with the chosen size; a small parser for texts such
 * as 1366x768 sits beside it.
 */
#include "tests/console/support/offscreen_screen.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace console::test {

void useOffscreenScreen(QSize size) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // A value that already names a config file, such as the one an earlier call left, differs from
    // plain "offscreen" too, so a second call changes nothing.
    if (!platform.isEmpty() && platform != "offscreen") return;
    const QJsonObject screen{{"name", "Screen"}, {"x", 0},          {"y", 0},
                             {"width", size.width()}, {"height", size.height()}, {"logicalDpi", 96},
                             {"logicalBaseDpi", 96}, {"dpr", 1}};
    const QJsonObject config{{"synchronousWindowSystemEvents", false}, {"windowFrameMargins", false},
                             {"screens", QJsonArray{screen}}};
    // The platform reads the file when the QApplication is made; the folder goes at exit.
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("screen-%1x%2.json").arg(size.width()).arg(size.height()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(QJsonDocument(config).toJson());
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
}

QSize screenSizeFrom(const QString& text, QSize fallback) {
    const QStringList parts = text.split(u'x');
    if (parts.size() != 2) return fallback;
    bool wideOk = false, highOk = false;
    const QSize size(parts[0].toInt(&wideOk), parts[1].toInt(&highOk));
    // "1366x0" parses as two numbers but makes an empty size, so it gives the fallback, as a
    // negative side does.
    return wideOk && highOk && !size.isEmpty() ? size : fallback;
}

}  // namespace console::test
