/*
 * Converts between a BackupFile and its JSON bytes, and formats the export time for the file and
 * for people. parse() works in stages, syntax first, then the top-level object, then the two
 * lists, and stops at the first fault with its reason in error. A result is handed back only when
 * all stages pass, so a caller never sees a half-read backup.
 */
#include "console/workflows/backup_file.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <ctime>

namespace console {

namespace {

constexpr int indentWidth = 2;

/// "rooms" or "button_types": absent counts as empty; anything but an array
/// of objects is refused, so that nothing is restored from such a file.
bool readList(const BackupFile::json& top, const char* key, BackupFile::json& out, QString& error) {
    const auto it = top.find(key);
    // out keeps its default, an empty array.
    if (it == top.end()) return true;
    if (!it->is_array()) {
        error = QStringLiteral("\"%1\" is not a list.").arg(QLatin1String(key));
        return false;
    }
    // All entries are checked before out is assigned, so a refused list leaves it unchanged.
    for (const auto& entry : *it) {
        if (!entry.is_object()) {
            error = QStringLiteral("\"%1\" holds an entry that is not an object.").arg(QLatin1String(key));
            return false;
        }
    }
    out = *it;
    return true;
}

/// Why `bytes` is not JSON, from the reader's position of the fault.
QString parseFault(const QByteArray& bytes, const BackupFile::json::parse_error& fault) {
    if (bytes.trimmed().isEmpty()) return QStringLiteral("The file is empty");
    // `byte` counts from 1 and lies past the end when the text stopped short.
    const qsizetype offset = std::min<qsizetype>(static_cast<qsizetype>(fault.byte), bytes.size() + 1) - 1;
    const QByteArray before = bytes.left(std::max<qsizetype>(offset, 0));
    const qsizetype line = before.count('\n') + 1;
    if (offset >= bytes.size()) return QStringLiteral("The file ends too early (line %1)").arg(line);
    // Decoded before counting, so that a letter such as "ü", two bytes in UTF-8, takes one column.
    const qsizetype column = QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).size() + 1;
    return QStringLiteral("The file is not a valid backup: unexpected text at line %1, column %2").arg(line).arg(column);
}

QString exportedAtOf(const BackupFile::json& top) {
    const auto it = top.find("exported_at");
    if (it == top.end()) return QStringLiteral("unknown");
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // A value that is not a string is shown as its JSON text, so the number 5 reads "5"; an odd
    // time stamp does not make the backup unreadable.
    return QString::fromStdString(it->dump());
}

}  // namespace

QString BackupFile::formatExportedAt(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rather than a cast, which rounds toward zero: a quarter second before 1970 becomes -1
    // s plus 750000 µs, so the fraction is never negative.
    const auto whole = floor<seconds>(when);
    const auto fraction = duration_cast<microseconds>(when - whole).count();
    const std::time_t seconds = system_clock::to_time_t(whole);
    std::tm local{};
#ifdef _WIN32
    // The two platform functions take their arguments in opposite order. Both fill the caller's
    // struct rather than a shared one.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    QString result = QString::fromLatin1(text);
    // Padded to six digits, since 1500 µs must read ".001500" and not ".1500".
    if (fraction != 0) result += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    return result;
}

QString BackupFile::localExportedAt(const QString& exportedAt) {
    // The fraction of a second is left out of what people read.
    const QDateTime when = QDateTime::fromString(exportedAt.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Only the first 19 characters were read, so whatever follows the seconds does not matter
    // here; text that fails to parse goes back whole.
    if (!when.isValid()) return exportedAt;
    const QLocale locale;
    return locale.toString(when.date(), QLocale::LongFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), QLocale::ShortFormat);
}

QByteArray BackupFile::serialize() const {
    json top;
    // ordered_json keeps the order of insertion, so these lines fix the order of the keys in the
    // file.
    top["version"] = 1;
    top["exported_at"] = exportedAt.toStdString();
    top["rooms"] = rooms;
    top["button_types"] = buttonTypes;
    return QByteArray::fromStdString(top.dump(indentWidth, ' ', /*ensure_ascii=*/false));
}

std::optional<BackupFile> BackupFile::parse(const QByteArray& bytes, QString& error) {
    // The reader takes UTF-8 without a byte-order mark.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        error = QStringLiteral("The file begins with a byte-order mark; save it as UTF-8 without one.");
        return std::nullopt;
    }
    json top;
    try {
        // Passing both ends makes the reader take exactly size() bytes.
        top = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const json::parse_error& fault) {
        error = parseFault(bytes, fault);
        return std::nullopt;
    }
    if (!top.is_object()) {
        error = QStringLiteral("The file does not hold a backup object.");
        return std::nullopt;
    }
    BackupFile file;
    // The second list is not read once the first is refused, so error keeps the first reason.
    if (!readList(top, "rooms", file.rooms, error) || !readList(top, "button_types", file.buttonTypes, error))
        return std::nullopt;
    file.exportedAt = exportedAtOf(top);
    return file;
}

}  // namespace console
