/*
 * Shows the server's newest backup and its folder, and can order a new backup. Showing the card
 * triggers reload() and the button triggers backUpNow(); both send a request to the same address
 * and handle the answer in a callback. A good answer goes to showStatus(), which fills the two
 * rows. Anything else goes to showProblem(), which writes to the line above the button and leaves
 * the rows as they were.
 */
#include "console/panels/backup_status_card.h"

#include "console/toolkit/api.h"
#include "console/toolkit/flat_button.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace console {

namespace {

using json = nlohmann::ordered_json;

constexpr int CARD_SIDE = 20;
constexpr int CAPTION_WIDTH = 150;


// The server's own refusal already begins so; other failures get the words.
QString backupFailure(const QString& why) {
    // Keeps the words from appearing twice: "timed out" becomes "Backup failed: timed out", while
    // a text that already starts that way passes unchanged.
    return why.startsWith(QLatin1String("Backup failed")) ? why : QStringLiteral("Backup failed: ") + why;
}

}  // namespace

BackupStatusCard::BackupStatusCard(QWidget* parent) : QFrame(parent) {
    styleAsCard(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(CARD_SIDE, 16, CARD_SIDE, 16);
    layout->setSpacing(0);
    auto* heading = makePlainLabel(QStringLiteral("💾  Backups"), FH(), C::accent, this);
    heading->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(heading);

    // Builds one pair of caption and value and returns the value label, which holds "…" until the
    // first good answer. The fixed caption width lines up the values of both rows.
    const auto addRow = [this, layout](const QString& caption, const QString& name) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(0);
        auto* captionLabel = makePlainLabel(caption + QLatin1Char(':'), uiFont(11, true), C::text2, this);
        captionLabel->setFixedWidth(CAPTION_WIDTH);
        row->addWidget(captionLabel, 0, Qt::AlignTop);
        auto* value = makePlainLabel(QStringLiteral("…"), monoFont(11), C::accent2, this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        value->setObjectName(name);
        row->addWidget(value, 1);
        layout->addLayout(row);
        return value;
    };
    m_last = addRow(QStringLiteral("Last Backup"), QStringLiteral("lastBackup"));
    m_folder = addRow(QStringLiteral("Folder"), QStringLiteral("backupFolder"));
    m_status = makePlainLabel(QString(), FS(), C::text2, this);
    m_status->setObjectName(QStringLiteral("backupStatus"));
    m_status->setWordWrap(true);
    m_status->hide();
    layout->addSpacing(4);
    layout->addWidget(m_status);

    m_backUp = new FlatButton(QStringLiteral("Back up now"),
                              {C::hover, QStringLiteral("#444"), C::accent, font(), {160, 34}}, this);
    m_backUp->setObjectName(QStringLiteral("backUpNowButton"));
    m_backUp->setAutoDefault(true);  // Return presses it too, as Space does
    layout->addSpacing(10);
    layout->addWidget(m_backUp, 0, Qt::AlignLeft);
    connect(m_backUp, &QPushButton::clicked, this, &BackupStatusCard::backUpNow);
}

void BackupStatusCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Loading here and not in the constructor brings the card up to date each time it is shown.
    reload();
}

QString BackupStatusCard::describeLast(const json& last) {
    if (!last.is_object()) return QStringLiteral("None yet");
    const QString taken = QString::fromStdString(last.value("taken_at", std::string()));
    const QDateTime when = QDateTime::fromString(taken, Qt::ISODateWithMs).toLocalTime();
    const QLocale locale;
    // The size is in binary units with two decimals: 1572864 bytes reads "1.50 MiB" in an English
    // locale.
    return QStringLiteral("%1 · %2").arg(locale.toString(when, QLocale::ShortFormat),
                                          locale.formattedDataSize(last.value("size", 0LL)));
}

void BackupStatusCard::reload() {
    api(QStringLiteral("get"), QStringLiteral("/admin/backups"), {}, this, [this](ApiResult result) {
        // Only status 200 with a JSON object counts; a failed request, another status or a
        // different body ends in showProblem().
        const auto status = result && result->status == 200 ? result->json() : std::nullopt;
        if (status && status->is_object()) showStatus(*status);
        else showProblem(failureText(result));
    });
}

void BackupStatusCard::backUpNow() {
    // Blocks a second press while a backup is running. The callback enables the button again
    // before it looks at the outcome, so a failure does not leave it locked.
    m_backUp->setEnabled(false);
    m_status->setText(QStringLiteral("Backing up…"));
    m_status->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(C::text2));
    m_status->show();
    api(QStringLiteral("post"), QStringLiteral("/admin/backups"), {}, this, [this](ApiResult result) {
        m_backUp->setEnabled(true);
        // A backup that was made is answered with 201, where reload() expects 200.
        const auto status = result && result->status == 201 ? result->json() : std::nullopt;
        if (status && status->is_object()) showStatus(*status);
        else showProblem(backupFailure(failureText(result)));
    });
}

// Needs an object, since value() throws on other JSON types; both callers check that first.
void BackupStatusCard::showStatus(const json& status) {
    m_last->setText(describeLast(status.value("last", json())));
    m_folder->setText(QString::fromStdString(status.value("folder", std::string())));
    const auto failure = status.value("last_failure", json());
    if (failure.is_string()) {
        // A failure on record is shown even though this request itself succeeded, and the return
        // keeps the line from being hidden again.
        showProblem(QStringLiteral("The last attempt failed: ") + QString::fromStdString(failure.get<std::string>()));
        return;
    }
    m_status->hide();
}

void BackupStatusCard::showProblem(const QString& text) {
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(C::danger));
    m_status->show();
}

}  // namespace console
