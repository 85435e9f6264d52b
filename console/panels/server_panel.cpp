/*
 * Lays out the server page: a scrolling column with the address and database texts, a backup
 * status card, and two actions that affect every device. The address and path are worked out once
 * on construction and read by the information card. Each action asks first through confirm(),
 * posts through runAction(), and has its outcome shown by inform(). The reset takes one step more:
 * it fetches the number of stored pages before asking, and both its question and its request path
 * depend on that answer. The message boxes run through m_runBox, which a caller can replace.
 */
#include "console/panels/server_panel.h"

#include "console/panels/backup_status_card.h"
#include "console/toolkit/api.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/flat_button.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/lan_address.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace console {

namespace {

using json = nlohmann::ordered_json;

constexpr int CARD_SIDE = 20;
constexpr int CAPTION_WIDTH = 150;

QString portText() {
    return qEnvironmentVariableIsSet("BELLWICK_PORT") ? qEnvironmentVariable("BELLWICK_PORT")
                                                      : QStringLiteral("8000");
}

/// The file the admin key reader opens: BELLWICK_DB, else bellwick.db in the install folder.
QString databasePath() {
    // A variable set to nothing counts as unset. The default is found beside the program, so it
    // does not depend on the current folder.
    const QString fromEnv = qEnvironmentVariable("BELLWICK_DB");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bellwick.db"));
}


}  // namespace

ServerPanel::ServerPanel(QWidget* contentArea)
    : Page(contentArea, QStringLiteral("Server & Maintenance")),
      m_address(QStringLiteral("http://%1:%2").arg(getLocalIp(), portText())),
      m_databasePath(databasePath()),
      m_runBox([](QMessageBox& box) { return box.exec(); }) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("scrollContent"));
    content->setStyleSheet(QStringLiteral("QWidget#scrollContent { background: %1; }").arg(C::bg));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(16);
    column->addWidget(buildInformationCard());
    column->addWidget(new BackupStatusCard(content));
    column->addWidget(buildDangerCard());
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(C::bg));
    scroll->setWidget(content);
    body()->addWidget(scroll, 1);
}

QString ServerPanel::docsUrl() const { return m_address + QStringLiteral("/docs"); }

// Appends one line of caption and value to the card. The card must already have a QVBoxLayout,
// since the cast below is unchecked. The value can be selected with the mouse for copying, and its
// object name is the caption without the colon.
void ServerPanel::addInformationRow(QWidget* card, const QString& caption, const QString& value) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(0);
    auto* captionLabel = makePlainLabel(caption + QLatin1Char(':'), uiFont(11, true), C::text2, card);
    captionLabel->setFixedWidth(CAPTION_WIDTH);
    row->addWidget(captionLabel);
    auto* valueLabel = makePlainLabel(value, monoFont(11), C::accent2, card);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueLabel->setObjectName(caption);
    row->addWidget(valueLabel, 1);
    static_cast<QVBoxLayout*>(card->layout())->addLayout(row);
}

QWidget* ServerPanel::buildInformationCard() {
    QFrame* card = makeCard(nullptr);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(CARD_SIDE, 16, CARD_SIDE, 16);
    layout->setSpacing(0);
    auto* heading = makePlainLabel(QStringLiteral("ℹ️  Server Information"), FH(), C::accent, card);
    heading->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(heading);
    addInformationRow(card, QStringLiteral("Server Address"), m_address);
    // Works on a copy because replace() edits in place. The first 4 characters, http, become ws
    // and /ws is added at the end; this relies on the address starting with http.
    addInformationRow(card, QStringLiteral("WebSocket URL"),
                      QString(m_address).replace(0, 4, QStringLiteral("ws")) + QStringLiteral("/ws"));
    addInformationRow(card, QStringLiteral("API Docs"), docsUrl());
    addInformationRow(card, QStringLiteral("Database"), m_databasePath);

    auto* docs = new FlatButton(QStringLiteral("Open API Docs in Browser"),
                                {C::hover, QStringLiteral("#444"), C::accent, font(), {230, 34}}, card);
    docs->setObjectName(QStringLiteral("openDocsButton"));
    layout->addSpacing(10);
    layout->addWidget(docs, 0, Qt::AlignLeft);
    connect(docs, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(QUrl(docsUrl())); });
    return card;
}

QWidget* ServerPanel::buildDangerCard() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("dangerZone"));
    // The rule names the object because a QLabel is a QFrame too: a plain QFrame rule would put
    // the border around the labels inside as well.
    card->setStyleSheet(QStringLiteral("QFrame#dangerZone { background: #180000; border: 1px solid %1;"
                                       " border-radius: 12px; }")
                            .arg(C::danger));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(CARD_SIDE, 16, CARD_SIDE, 16);
    layout->setSpacing(4);
    layout->addWidget(makePlainLabel(QStringLiteral("⚠   Danger Zone"), FH(), C::danger, card));
    auto* warning = makePlainLabel(QStringLiteral("These actions affect all connected devices immediately. Use with caution."),
                              FS(), QStringLiteral("#ff8a80"), card);
    warning->setWordWrap(true);
    layout->addWidget(warning);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(12);
    auto* deactivate = new FlatButton(QStringLiteral("🔌  Deactivate All Devices"),
                                      {C::danger, QStringLiteral("#c62828"), QStringLiteral("#fff"), FB(), {210, 38}},
                                      card);
    deactivate->setObjectName(QStringLiteral("deactivateButton"));
    auto* reset = new FlatButton(QStringLiteral("🔄  Reset to Factory Defaults"),
                                 {QStringLiteral("#3a3a3a"), QStringLiteral("#555"), QStringLiteral("#fff"), FB(),
                                  {220, 38}},
                                 card);
    reset->setObjectName(QStringLiteral("resetButton"));
    row->addWidget(deactivate);
    row->addWidget(reset);
    row->addStretch(1);
    layout->addLayout(row);
    connect(deactivate, &QPushButton::clicked, this, &ServerPanel::deactivateAllDevices);
    connect(reset, &QPushButton::clicked, this, &ServerPanel::resetToFactoryDefaults);
    return card;
}

// Asks and waits. The answer is read from the box after it ran, not from the runner's return
// value, so the box must live until then; the unique_ptr deletes it on return.
bool ServerPanel::confirm(const ConfirmAction& question) {
    const std::unique_ptr<QMessageBox> box(question.build(window()));
    m_runBox(*box);
    return ConfirmAction::wasConfirmed(*box);
}

void ServerPanel::inform(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, window());
    // Failure texts may hold markup characters; plain text shows them as they are. The box is
    // local, so a runner must be done with it when it returns.
    box.setTextFormat(Qt::PlainText);
    m_runBox(box);
}

void ServerPanel::deactivateAllDevices() {
    const ConfirmAction question(QStringLiteral("Confirm"),
                                 QStringLiteral("This will disconnect ALL connected tablets and devices.\nContinue?"),
                                 QStringLiteral("Deactivate All Devices"));
    if (!confirm(question)) return;
    // A success here says that the server took the broadcast; it is not a reply from the devices.
    runAction(QStringLiteral("/broadcast"),
              json{{"event", "FORCE_DISCONNECT"}, {"reason", "Admin deactivated all devices"}},
              QStringLiteral("Disconnect broadcast sent to all devices."));
}

// Fetches the page count and returns at once; the question follows when the reply arrives. Without
// a usable count the user sees a failure and no reset is offered.
void ServerPanel::resetToFactoryDefaults() {
    api(QStringLiteral("get"), QStringLiteral("/admin/stored-pages"), {}, this, [this](ApiResult result) {
        const auto answer = result && result->status == 200 ? result->json() : std::nullopt;
        // The order matters: a constant JSON object may only be indexed by a key it contains. A
        // count sent as text or as 3.0 is refused too, since only an integer number passes.
        if (!answer || !answer->is_object() || !answer->contains("stored_pages") ||
            !(*answer)["stored_pages"].is_number_integer())
            return inform(QMessageBox::Warning, QStringLiteral("Failed"), failureText(result));
        confirmReset((*answer)["stored_pages"].get<long long>());
    });
}

// Builds the question and the request from the same count. For 0 the sentence about pages is left
// out and the plain path is used, 1 gives the singular sentence, and 5 gives "The 5 stored pages";
// 1 and 5 both add delete_pages=true.
void ServerPanel::confirmReset(long long storedPages) {
    QString text = QStringLiteral("Reset all rooms and alert types to factory defaults?");
    if (storedPages > 0)
        text += storedPages == 1 ? QStringLiteral("\nThe 1 stored page is deleted with them.")
                                 : QStringLiteral("\nThe %1 stored pages are deleted with them.").arg(storedPages);
    text += QStringLiteral("\nThis cannot be undone.");
    if (!confirm(ConfirmAction(QStringLiteral("Confirm"), text, QStringLiteral("Reset to Factory Defaults")))) return;
    // Only the pages the administrator was told about may go: with none
    // announced, pages stored since then refuse the reset.
    const QString path = storedPages > 0 ? QStringLiteral("/admin/reset-defaults?delete_pages=true")
                                         : QStringLiteral("/admin/reset-defaults");
    runAction(path, std::nullopt, QStringLiteral("Factory defaults restored."));
}

// Posts the request and reports when the reply arrives. The reset passes no body, the broadcast
// passes its event as JSON.
void ServerPanel::runAction(const QString& path, std::optional<json> body, const QString& doneText) {
    ApiOptions options;
    options.json = std::move(body);
    api(QStringLiteral("post"), path, std::move(options), this, [this, doneText](ApiResult result) {
        // Any status from 200 to 299 counts as done, so 204 does too; a missing result is ruled
        // out before its status is read.
        if (result && result->status >= 200 && result->status < 300)
            inform(QMessageBox::Information, QStringLiteral("Done"), doneText);
        else
            inform(QMessageBox::Warning, QStringLiteral("Failed"), failureText(result));
    });
}

}  // namespace console
