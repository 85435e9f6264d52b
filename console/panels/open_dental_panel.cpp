/*
 * Shows the state of the Open Dental bridge, edits its connection settings and lists today's
 * appointments. Requests run asynchronously, and their answers end in renderStatus(), in the
 * appointments view or in the result line beside the buttons. The form and the server's status
 * share the same fields, so modified flags and m_passwordChosen record what the administrator has
 * changed but not saved; a successful save() resets them. A manual sync only starts the work:
 * syncNow() gets a number back and awaitSyncOutcome() polls the status until that sync, or a later
 * one, is reported.
 */
#include "console/panels/open_dental_panel.h"

#include "console/panels/appointments_view.h"
#include "console/toolkit/api.h"
#include "console/toolkit/flat_button.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/text_cut.h"
#include "console/toolkit/toggle_switch.h"
#include "console/toolkit/ui_thread.h"
#include "console/toolkit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace console {

namespace {

using json = nlohmann::ordered_json;

constexpr int CARD_SIDE = 20;
constexpr int CARD_TOP = 16;
constexpr int CARD_GAP = 16;
// Long enough for a database's own complaint and for who did not answer.
constexpr int MESSAGE_CHARACTERS = 160;

const QString PORT_REFUSED = QStringLiteral("✗  Port must be a whole number from 1 to 65535");
const QString PASSWORD_PLACEHOLDER = QStringLiteral("(blank if none)");
const QString PASSWORD_STORED_PLACEHOLDER = QStringLiteral("stored — type to change");

// Only a JSON true counts; a missing key, null, a number or a string reads as false.
bool flagOf(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A missing key or a value that is not a string gives an empty text, which callers replace with
// their own wording.
QString textOf(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

/// "Poll: 60s" when the status carries a non-zero poll interval.
QString pollPart(const json& status) {
    // 60 gives "Poll: 60s" and 2.5 gives "Poll: 2.5s"; a missing, non-numeric or zero interval
    // leaves the line empty.
    const auto it = status.find("poll_interval");
    if (it == status.end() || !it->is_number()) return {};
    const double seconds = it->get<double>();
    if (seconds == 0) return {};
    return QStringLiteral("Poll: %1s").arg(seconds);
}

/// The `sync` number of a sync-now answer or of the status's `last_sync`; 0 when there is none.
quint64 syncNumberOf(const json& object) {
    if (!object.is_object()) return 0;
    const auto number = object.find("sync");
    // Negative or fractional numbers also read as 0. As 0 stands for "no number", a sync can be
    // followed only from 1 upwards.
    return number != object.end() && number->is_number_unsigned() ? number->get<quint64>() : 0;
}

ApiOptions withBody(json body, int timeoutMs = 0) {
    ApiOptions options;
    options.json = std::move(body);
    options.timeoutMs = timeoutMs;
    return options;
}

/// For requests the server answers only once it has tried the Open Dental database.
ApiOptions waitingForDatabase() {
    ApiOptions options;
    options.timeoutMs = OpenDentalPanel::databaseAnswerWaitMs;
    return options;
}

// Joins three failures into one empty result: no answer, a status other than 200, and a body that
// is not a JSON object. Callers that want to give the reason look at the ApiResult again.
std::optional<json> jsonObjectOf(const ApiResult& result) {
    if (!result || result->status != 200) return std::nullopt;
    auto body = result->json();
    if (!body || !body->is_object()) return std::nullopt;
    return body;
}

// Texts may come from the server (host names, database errors): never read as markup.
QLabel* makeLabel(const QString& text, const QFont& font, const char* color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

void setLine(QLabel* label, const QString& text, const char* color) {
    label->setText(text);
    // setStyleSheet() replaces the whole sheet, so the transparent background has to be given
    // again with the new colour.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
}

FlatButtonStyle neutralButton(const QFont& font, QSize size) {
    return {C::hover, QStringLiteral("#444"), C::accent, font, size};
}

// The layout made here is what addFormRow() later fetches from the card and appends its rows to.
QVBoxLayout* cardLayout(QWidget* card) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(CARD_SIDE, CARD_TOP, CARD_SIDE, CARD_TOP);
    layout->setSpacing(6);
    return layout;
}

QScrollArea* makeScrollArea(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(C::bg));
    content->setObjectName(QStringLiteral("scrollContent"));
    // The selector names only the content widget, so the cards inside keep their own backgrounds.
    content->setStyleSheet(QStringLiteral("QWidget#scrollContent { background: %1; }").arg(C::bg));
    // The scroll area takes ownership of the content, which is created without a parent.
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

// Builds the page from top to bottom without asking the server for anything; refresh() loads the
// status and the schedule.
OpenDentalPanel::OpenDentalPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("OpenDental Bridge")) {
    m_syncButton = new FlatButton(QStringLiteral("⟳ Sync Now"), neutralButton(FB(), {120, 36}));
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    header()->addWidget(m_syncButton);
    connect(m_syncButton, &QPushButton::clicked, this, &OpenDentalPanel::syncNow);

    addSubtitle(QStringLiteral("Auto-populate room cards from the OpenDental MySQL appointment schedule."));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(CARD_GAP);
    column->addWidget(buildStatusCard());
    column->addWidget(buildSwitchCard());
    column->addWidget(buildConnectionCard());
    column->addWidget(buildScheduleHeader());
    m_appointments = new AppointmentsView(content);
    column->addWidget(m_appointments);
    // Takes up spare height, so the cards stay together at the top when the content is shorter
    // than the page.
    column->addStretch(1);
    body()->addWidget(makeScrollArea(content), 1);
}

void OpenDentalPanel::addSubtitle(const QString& text) {
    // Between the header row and the page's rule.
    auto* subtitle = makeLabel(text, FS(), C::text2, this);
    subtitle->setContentsMargins(0, 4, 0, 0);
    auto* outer = qobject_cast<QBoxLayout*>(layout());
    // -1 when the page's layout is not a box layout or does not hold the header directly; the
    // subtitle then goes to the top of the body.
    const int headerAt = outer ? outer->indexOf(header()) : -1;
    if (headerAt >= 0)
        outer->insertWidget(headerAt + 1, subtitle);
    else
        body()->insertWidget(0, subtitle);
}

QWidget* OpenDentalPanel::buildStatusCard() {
    QFrame* card = makeCard(nullptr);
    auto* layout = cardLayout(card);
    layout->addWidget(makeLabel(QStringLiteral("🦷  Bridge Status"), FH(), C::accent, card));
    // This text stands until the first status request is answered, by a status or by an error.
    m_statusLine = makeLabel(QStringLiteral("●  Checking…"), FB(), C::text2, card);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setWordWrap(true);
    layout->addWidget(m_statusLine);
    m_infoLine = makeLabel(QString(), FS(), C::text2, card);
    m_infoLine->setObjectName(QStringLiteral("infoLine"));
    m_infoLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_infoLine);
    return card;
}

QWidget* OpenDentalPanel::buildSwitchCard() {
    QFrame* card = makeCard(nullptr);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(CARD_SIDE, CARD_TOP, CARD_SIDE, CARD_TOP);
    row->setSpacing(0);
    row->addWidget(makeLabel(QStringLiteral("Enable Auto-Sync"), FB(), C::text, card));
    row->addWidget(makeLabel(QStringLiteral("  Polls MySQL every 60 s and updates room sticky notes automatically."),
                             FS(), C::text2, card));
    row->addStretch(1);
    m_autoSync = new ToggleSwitch(QColor(C::success), card);
    m_autoSync->setObjectName(QStringLiteral("autoSyncSwitch"));
    row->addWidget(m_autoSync);
    // clicked() comes only from the administrator, never from setChecked().
    connect(m_autoSync, &ToggleSwitch::clicked, this, &OpenDentalPanel::toggleAutoSync);
    return card;
}

// Appends one captioned field to the card, so the order of the calls is the order on the page. The
// trailing widget, if there is one, goes to the right of the field.
QLineEdit* OpenDentalPanel::addFormRow(QWidget* card, const QString& caption, const QString& placeholder,
                                       const QString& initial, const QString& name, QWidget* trailing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* label = makeLabel(caption, FM(), C::text2, card);
    label->setFixedWidth(90);
    row->addWidget(label);
    auto* field = new QLineEdit(initial, card);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setFixedHeight(34);
    field->setFont(FM());
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(C::text2));
    field->setPalette(palette);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 0px 8px; lineedit-password-character: 42; }"
                                        "QLineEdit:focus { border-color: %4; }")
                             .arg(C::panel, C::text, C::border, C::info));
    row->addWidget(field, 1);
    if (trailing) {
        row->addSpacing(8);
        row->addWidget(trailing);
    }
    // The cast is unchecked: the card must have got its layout from cardLayout(), which makes a
    // QVBoxLayout.
    static_cast<QVBoxLayout*>(card->layout())->addLayout(row);
    return field;
}

QWidget* OpenDentalPanel::buildClearPasswordButton(QWidget* card) {
    auto* clear = new FlatButton(QStringLiteral("Clear"), neutralButton(FS(), {70, 34}), card);
    clear->setObjectName(QStringLiteral("clearPasswordButton"));
    clear->setAutoDefault(true);  // Return presses it as Space does
    clear->setToolTip(QStringLiteral("Save an empty password"));
    connect(clear, &QPushButton::clicked, this, &OpenDentalPanel::clearPassword);
    return clear;
}

QWidget* OpenDentalPanel::buildConnectionCard() {
    QFrame* card = makeCard(nullptr);
    auto* layout = cardLayout(card);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(QStringLiteral("MySQL Connection"), FH(), C::accent, card));
    m_host = addFormRow(card, QStringLiteral("Host"), QStringLiteral("localhost or 192.168.x.x"),
                        QStringLiteral("localhost"), QStringLiteral("hostField"));
    m_port = addFormRow(card, QStringLiteral("Port"), QStringLiteral("3306"), QStringLiteral("3306"),
                        QStringLiteral("portField"));
    m_database = addFormRow(card, QStringLiteral("Database"), QStringLiteral("opendental"),
                            QStringLiteral("opendental"), QStringLiteral("databaseField"));
    m_user = addFormRow(card, QStringLiteral("Username"), QStringLiteral("root"), QStringLiteral("root"),
                        QStringLiteral("userField"));
    // The initial text is set before the signal below is connected, so building the form does not
    // count as choosing a password.
    m_password = addFormRow(card, QStringLiteral("Password"), PASSWORD_PLACEHOLDER, QString(),
                            QStringLiteral("passwordField"), buildClearPasswordButton(card));
    m_password->setEchoMode(QLineEdit::Password);
    // textChanged also reports changes made by code. Filling this field from a server answer would
    // therefore mark the password as chosen and send it with the next save.
    connect(m_password, &QLineEdit::textChanged, this, [this] {
        m_passwordChosen = true;
        showPasswordHint();
    });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 6, 0, 0);
    buttons->setSpacing(10);
    auto* test = new FlatButton(QStringLiteral("Test Connection"), neutralButton(FM(), {150, 34}), card);
    test->setObjectName(QStringLiteral("testButton"));
    auto* save = new FlatButton(QStringLiteral("Save Settings"),
                                {C::info, QStringLiteral("#1976D2"), QStringLiteral("#fff"), FM(), {140, 34}}, card);
    save->setObjectName(QStringLiteral("saveButton"));
    m_resultLine = makeLabel(QString(), FS(), C::text2, card);
    m_resultLine->setObjectName(QStringLiteral("resultLine"));
    m_resultLine->setWordWrap(true);
    buttons->addWidget(test);
    buttons->addWidget(save);
    buttons->addWidget(m_resultLine, 1);
    layout->addLayout(buttons);
    connect(test, &QPushButton::clicked, this, &OpenDentalPanel::testConnection);
    connect(save, &QPushButton::clicked, this, &OpenDentalPanel::save);
    return card;
}

QWidget* OpenDentalPanel::buildScheduleHeader() {
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(makeLabel(QStringLiteral("TODAY'S SCHEDULE"), FS(), C::text2, strip));
    row->addStretch(1);
    auto* refresh = new FlatButton(QStringLiteral("Refresh"), neutralButton(FS(), {80, 26}), strip);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    row->addWidget(refresh);
    connect(refresh, &QPushButton::clicked, this, &OpenDentalPanel::loadAppointments);
    return strip;
}

// The two requests are independent and may be answered in either order; one failing does not hold
// up the other.
void OpenDentalPanel::refresh() {
    loadStatus();
    loadAppointments();
}

// On failure only the status line changes; the form, the switch and the poll line keep what they
// showed.
void OpenDentalPanel::loadStatus() {
    api(QStringLiteral("get"), QStringLiteral("/od_bridge/status"), waitingForDatabase(), this,
        [this](ApiResult result) {
            if (const auto status = jsonObjectOf(result)) {
                renderStatus(*status);
                return;
            }
            // A server that answered with a reason (busy, refused) is not unreachable.
            const QString detail = result ? result->detail() : QString();
            setLine(m_statusLine,
                    QStringLiteral("●  ") + (detail.isEmpty() ? QStringLiteral("Server unreachable") : detail),
                    C::danger);
        });
}

// Copies a server status into the page: the status line, the poll interval, the host and database
// fields, the switch and the password hint. Port and user are not taken from it.
void OpenDentalPanel::renderStatus(const json& status) {
    const QString host = textOf(status, "host");
    const QString database = textOf(status, "database");
    // The order matters: a working connection is reported first, then a configured one that fails,
    // and what is left counts as not configured.
    if (flagOf(status, "db_connected")) {
        setLine(m_statusLine, QStringLiteral("●  Connected to %1 / %2").arg(host, database), C::success);
    } else if (flagOf(status, "configured")) {
        const QString error = textOf(status, "db_error");
        setLine(m_statusLine,
                QStringLiteral("○  Connection failed — %1").arg(error.isEmpty() ? QStringLiteral("check credentials")
                                                                                : error),
                C::danger);
    } else {
        setLine(m_statusLine, QStringLiteral("○  Not configured — enter MySQL credentials below"), C::text2);
    }
    m_infoLine->setText(pollPart(status));
    // What the administrator typed and has not saved stays as typed.
    if (!host.isEmpty() && !m_host->isModified()) m_host->setText(host);
    // setText() clears the modified flag, so a value written here does not count as typed and the
    // next status may replace it.
    if (!database.isEmpty() && !m_database->isModified()) m_database->setText(database);
    // A status without this flag leaves the switch as it is. setChecked() does not emit clicked(),
    // so showing the state does not send it back to the server.
    if (const auto enabled = status.find("enabled"); enabled != status.end() && enabled->is_boolean())
        m_autoSync->setChecked(enabled->get<bool>());
    m_passwordStored = flagOf(status, "password_stored");
    showPasswordHint();
}

// The hint speaks of a stored password only while the administrator has not touched the field.
// After that the field counts as it stands, and an empty one means an empty password.
void OpenDentalPanel::showPasswordHint() {
    m_password->setPlaceholderText(m_passwordStored && !m_passwordChosen ? PASSWORD_STORED_PLACEHOLDER
                                                                         : PASSWORD_PLACEHOLDER);
}

// Marks an empty password for the next save; nothing is sent yet.
void OpenDentalPanel::clearPassword() {
    m_password->clear();
    // Needed even after clear(): a field that is already empty emits no textChanged, and without
    // the flag the stored password would be kept.
    m_passwordChosen = true;
    showPasswordHint();
    showResult(QStringLiteral("The password will be saved empty"), C::text2);
}

void OpenDentalPanel::loadAppointments() {
    api(QStringLiteral("get"), QStringLiteral("/od_bridge/today"), waitingForDatabase(), this,
        [this](ApiResult result) {
            const auto today = jsonObjectOf(result);
            // A failed request leaves the appointments on show as they are and gives no message.
            if (!today) return;
            const auto list = today->find("appointments");
            // A valid answer without an appointments array is shown as an empty schedule.
            m_appointments->render(list != today->end() && list->is_array() ? *list : json::array(),
                                   textOf(*today, "date"));
        });
}

// Collects the form for testing and saving alike, so both refuse the same input and treat the
// password the same way.
std::optional<OdBridgeBody> OpenDentalPanel::buildBody() {
    // An untouched field gives an absent password, which is sent as null; a chosen one gives its
    // text, even when that is empty.
    const std::optional<QString> password =
        m_passwordChosen ? std::optional<QString>(m_password->text()) : std::nullopt;
    auto body = OdBridgeBody::fromForm({m_host->text(), m_port->text(), m_database->text(), m_user->text(), password});
    // The port is the one thing fromForm() refuses, so this message fits whenever the body is
    // absent.
    if (!body) showResult(PORT_REFUSED, C::danger);
    return body;
}

void OpenDentalPanel::showResult(const QString& text, const char* color) { setLine(m_resultLine, text, color); }

// Tries the values now in the form without saving them. If the port is refused, buildBody() has
// already shown why and nothing is sent.
void OpenDentalPanel::testConnection() {
    const auto body = buildBody();
    if (!body) return;
    showResult(QStringLiteral("Testing…"), C::text2);
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/test"), withBody(body->test(), databaseAnswerWaitMs), this,
        [this](ApiResult result) {
            // Checked first, because the code further down reads the result's detail and status,
            // which exist only when the server answered.
            if (!result) {
                showResult(QStringLiteral("✗  Could not reach server"), C::danger);
                return;
            }
            if (const auto answer = jsonObjectOf(result)) {
                // A 200 only means that the test was run; "ok" tells whether the database could be
                // reached.
                const bool ok = flagOf(*answer, "ok");
                showResult((ok ? QStringLiteral("✓  ") : QStringLiteral("✗  ")) +
                               firstCharacters(textOf(*answer, "message"), MESSAGE_CHARACTERS),
                           ok ? C::success : C::danger);
                return;
            }
            // The server answered but refused: say why.
            const QString detail = result->detail();
            // Without a detail the status code is shown, for example "Server answered HTTP 500". A
            // 200 whose body is not a JSON object ends here too.
            showResult(QStringLiteral("✗  ") + (detail.isEmpty()
                                                    ? QStringLiteral("Server answered HTTP %1").arg(result->status)
                                                    : firstCharacters(detail, MESSAGE_CHARACTERS)),
                       C::danger);
        });
}

// Sends the whole configuration, including the switch as it now stands. The form keeps its unsaved
// marks unless the server answers 200.
void OpenDentalPanel::save() {
    const auto body = buildBody();
    if (!body) return;
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/configure"),
        withBody(body->configuration(m_autoSync->isChecked())), this, [this](ApiResult result) {
            if (result && result->status == 200) {
                // Saved: the server's values are the form's again.
                for (QLineEdit* field : {m_host, m_port, m_database, m_user, m_password}) field->setModified(false);
                // The typed text stays in the field but no longer counts as a choice, so another
                // save without a change sends null and keeps the stored password.
                m_passwordChosen = false;
                showResult(QStringLiteral("✓  Saved"), C::success);
                // Comes after the flags are reset, so that renderStatus() may fill host and
                // database again and show the stored-password hint.
                loadStatus();
                return;
            }
            const QString detail = result ? result->detail() : QString();
            showResult(QStringLiteral("✗  ") + (detail.isEmpty() ? QStringLiteral("Save failed") : detail), C::danger);
        });
}

// The switch has already moved when this runs; enabled is its new state.
void OpenDentalPanel::toggleAutoSync(bool enabled) {
    // Only the switch's own state: what the form holds is saved by "Save Settings".
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/auto-sync"), withBody(json{{"enabled", enabled}}), this,
        [this, enabled](ApiResult result) {
            if (!result || result->status != 200) {
                // Puts the switch back to where it was before the click. This emits no clicked(),
                // so no second request follows.
                m_autoSync->setChecked(!enabled);
                const QString detail = result ? result->detail() : QString();
                showResult(QStringLiteral("✗  Auto-sync not changed") +
                               (detail.isEmpty() ? QString() : QStringLiteral(" — ") + detail),
                           C::danger);
                return;
            }
            // Shows the state the server now reports, which may differ from what was asked for.
            loadStatus();
        });
}

// Asks the server to start a sync. The answer only confirms the start, so the outcome is awaited
// separately by the sync's number.
void OpenDentalPanel::syncNow() {
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/sync-now"), {}, this, [this](ApiResult result) {
        const auto answer = jsonObjectOf(result);
        if (!answer) {
            const QString detail = result ? result->detail() : QString();
            showResult(QStringLiteral("✗  Sync failed") + (detail.isEmpty() ? QString() : QStringLiteral(" — ") + detail),
                       C::danger);
            return;
        }
        showResult(QStringLiteral("✓  Sync triggered"), C::success);
        const quint64 number = syncNumberOf(*answer);
        // Without a number there is no outcome to recognise, so the schedule is reloaded at once.
        if (number == 0) return loadAppointments();  // a server that does not number its syncs
        awaitSyncOutcome(number, syncPolls);
    });
}

// Waits, asks for the status and calls itself with one poll fewer until the sync is reported. Each
// round starts from a callback of the one before, so the interface stays responsive. With 2 polls
// left, two rounds without news lead to a call with 0, which shows the warning and stops.
void OpenDentalPanel::awaitSyncOutcome(quint64 number, int pollsLeft) {
    if (pollsLeft <= 0) {
        showResult(QStringLiteral("Sync triggered — no outcome reported yet"), C::warning);
        return;
    }
    after(m_syncPollMs, this, [this, number, pollsLeft] {
        api(QStringLiteral("get"), QStringLiteral("/od_bridge/status"), waitingForDatabase(), this,
            [this, number, pollsLeft](ApiResult result) {
                const auto status = jsonObjectOf(result);
                // The status card is kept up to date along the way, whether or not this poll
                // brings the outcome.
                if (status) renderStatus(*status);
                // A failed request or a status without last_sync gives null, which reads as sync
                // number 0 and so uses up one poll.
                const json last = status ? status->value("last_sync", json()) : json();
                // Waiting for sync 7, a report of 6 is still the previous one and polling goes on.
                // A report of 7 ends the wait, and so does 8, since a later sync may have replaced
                // the report between two polls.
                if (syncNumberOf(last) < number) return awaitSyncOutcome(number, pollsLeft - 1);
                showSyncOutcome(last);
                // The schedule is reloaded after a failed sync as well as after a successful one.
                loadAppointments();
            });
    });
}

// Called only once the awaited number has been reported, so lastSync is a JSON object here. A
// missing "ok" counts as a failure.
void OpenDentalPanel::showSyncOutcome(const json& lastSync) {
    if (flagOf(lastSync, "ok")) {
        showResult(QStringLiteral("✓  Sync finished"), C::success);
        return;
    }
    const QString error = textOf(lastSync, "error");
    showResult(QStringLiteral("✗  Sync failed — ") + (error.isEmpty() ? QStringLiteral("no reason given") : error),
               C::danger);
}

}  // namespace console
