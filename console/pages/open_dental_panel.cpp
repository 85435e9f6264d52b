/*
 * Builds the page that shows the state of the OpenDental bridge, edits its MySQL settings and
 * lists today's appointments. The buttons and the switch send requests to the /od_bridge routes,
 * and the answers come back through callbacks that update the widgets. Test, save and the switch
 * first collect the form through buildBody(), which stops them when the form is refused. Save and
 * the switch then read the status again, so the status card follows what the server reports.
 */
#include "console/pages/open_dental_panel.h"

#include "console/pages/appointments_view.h"
#include "console/pages/flat_button.h"
#include "console/pages/text_cut.h"
#include "console/pages/toggle_switch.h"
#include "console/toolkit/api.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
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

// buildSwitchCard() sets these margins itself, as cardLayout() does for the other cards, so that
// their texts line up.
constexpr int CARD_SIDE = 20;
constexpr int CARD_TOP = 16;
constexpr int CARD_GAP = 16;
constexpr int MESSAGE_CHARACTERS = 60;

const QString PORT_REFUSED = QStringLiteral("✗  Port must be a whole number from 1 to 65535");

// A missing key, a null or a value of another type counts as false, so "ok": 1 is false too. The
// type test has to come before get<bool>(), which throws on a wrong type.
bool flagOf(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Missing and non-string values both become an empty string, which the callers treat as "not
// given".
QString textOf(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

/// "Poll: 60s" when the status carries a non-zero poll interval.
QString pollPart(const json& status) {
    const auto it = status.find("poll_interval");
    if (it == status.end() || !it->is_number()) return {};
    const double seconds = it->get<double>();
    if (seconds == 0) return {};
    // Whole and fractional intervals both work: 60.0 reads "Poll: 60s" and 2.5 reads "Poll: 2.5s".
    return QStringLiteral("Poll: %1s").arg(seconds);
}

ApiOptions withBody(json body) {
    ApiOptions options;
    options.json = std::move(body);
    return options;
}

// Gives the body only for status 200 with a JSON object in it; a failed request, another status or
// a JSON array gives nullopt. Callers that need to tell these apart must look at the ApiResult
// themselves.
std::optional<json> jsonObjectOf(const ApiResult& result) {
    if (!result || result->status != 200) return std::nullopt;
    auto body = result->json();
    if (!body || !body->is_object()) return std::nullopt;
    return body;
}

QLabel* makeLabel(const QString& text, const QFont& font, const char* color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

// setStyleSheet() replaces the whole sheet, so the transparent background from makeLabel() has to
// be repeated with the new colour.
void setLine(QLabel* label, const QString& text, const char* color) {
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
}

FlatButtonStyle neutralButton(const QFont& font, QSize size) {
    return {C::hover, QStringLiteral("#444"), C::accent, font, size};
}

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
    // The object name in the selector keeps this background on the content widget; a bare rule
    // would also apply to the cards and labels inside it.
    content->setStyleSheet(QStringLiteral("QWidget#scrollContent { background: %1; }").arg(C::bg));
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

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
    // Takes the spare height, so the cards stay at the top when the window is taller than they
    // are.
    column->addStretch(1);
    body()->addWidget(makeScrollArea(content), 1);
}

void OpenDentalPanel::addSubtitle(const QString& text) {
    // Between the header row and the page's rule.
    auto* subtitle = makeLabel(text, FS(), C::text2, this);
    subtitle->setContentsMargins(0, 4, 0, 0);
    auto* outer = qobject_cast<QBoxLayout*>(layout());
    // indexOf() gives -1 when the header is not a direct item of the page's layout. In that case,
    // or without a box layout, the subtitle goes to the top of the body. With the header at index
    // 0 it is inserted at 1.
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
    // Stands until the first status answer; loadStatus() replaces it on success and on failure
    // alike.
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

// Adds a caption and a field as one row at the end of the card and returns the field for the
// caller to keep. The card must already have its layout from cardLayout(), because the cast to
// QVBoxLayout below is unchecked.
QLineEdit* OpenDentalPanel::addFormRow(QWidget* card, const QString& caption, const QString& placeholder,
                                       const QString& initial, const QString& name) {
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
    // Character code 42 is the asterisk, drawn in place of the text in a field with password echo;
    // the other fields share the sheet and are not affected by it.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 0px 8px; lineedit-password-character: 42; }"
                                        "QLineEdit:focus { border-color: %4; }")
                             .arg(C::panel, C::text, C::border, C::info));
    row->addWidget(field, 1);
    static_cast<QVBoxLayout*>(card->layout())->addLayout(row);
    return field;
}

QWidget* OpenDentalPanel::buildConnectionCard() {
    QFrame* card = makeCard(nullptr);
    auto* layout = cardLayout(card);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(QStringLiteral("MySQL Connection"), FH(), C::accent, card));
    // The fields start with real values, not just placeholders, so an untouched form sends
    // localhost, 3306, opendental and root. A placeholder shows only once its field is empty.
    m_host = addFormRow(card, QStringLiteral("Host"), QStringLiteral("localhost or 192.168.x.x"),
                        QStringLiteral("localhost"), QStringLiteral("hostField"));
    m_port = addFormRow(card, QStringLiteral("Port"), QStringLiteral("3306"), QStringLiteral("3306"),
                        QStringLiteral("portField"));
    m_database = addFormRow(card, QStringLiteral("Database"), QStringLiteral("opendental"),
                            QStringLiteral("opendental"), QStringLiteral("databaseField"));
    m_user = addFormRow(card, QStringLiteral("Username"), QStringLiteral("root"), QStringLiteral("root"),
                        QStringLiteral("userField"));
    m_password = addFormRow(card, QStringLiteral("Password"), QStringLiteral("(blank if none)"), QString(),
                            QStringLiteral("passwordField"));
    // Changes only what is drawn; buildBody() still reads the typed text.
    m_password->setEchoMode(QLineEdit::Password);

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
    // Reloads the schedule alone; the status card stays as it is.
    connect(refresh, &QPushButton::clicked, this, &OpenDentalPanel::loadAppointments);
    return strip;
}

// The two requests may be answered in either order, since their answers write to different
// widgets.
void OpenDentalPanel::refresh() {
    loadStatus();
    loadAppointments();
}

void OpenDentalPanel::loadStatus() {
    api(QStringLiteral("get"), QStringLiteral("/od_bridge/status"), {}, this, [this](ApiResult result) {
        if (const auto status = jsonObjectOf(result)) {
            renderStatus(*status);
            return;
        }
        // A server that answered with a reason (busy, refused) is not unreachable.
        const QString detail = result ? result->detail() : QString();
        setLine(m_statusLine, QStringLiteral("●  ") + (detail.isEmpty() ? QStringLiteral("Server unreachable") : detail),
                C::danger);
    });
}

// The first flag that is set picks the line, so db_connected wins over configured. For example,
// {"configured": true, "db_error": "timeout"} gives "○  Connection failed — timeout"; without
// db_error the text is "check credentials".
void OpenDentalPanel::renderStatus(const json& status) {
    const QString host = textOf(status, "host");
    const QString database = textOf(status, "database");
    if (flagOf(status, "db_connected")) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the host text is
        // not taken for a placeholder.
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
    // The server reports its poll interval, but no enabled state, last poll or
    // driver: the line shows only the poll, and the switch keeps its position.
    m_infoLine->setText(pollPart(status));
    // An empty or missing value leaves the field's present text, such as the default, in place.
    if (!host.isEmpty()) m_host->setText(host);
    if (!database.isEmpty()) m_database->setText(database);
}

void OpenDentalPanel::loadAppointments() {
    api(QStringLiteral("get"), QStringLiteral("/od_bridge/today"), {}, this, [this](ApiResult result) {
        const auto today = jsonObjectOf(result);
        // A failed request keeps the schedule already on show. A good answer without an
        // appointments array is different: it renders an empty list.
        if (!today) return;
        const auto list = today->find("appointments");
        m_appointments->render(list != today->end() && list->is_array() ? *list : json::array(),
                               textOf(*today, "date"));
    });
}

// Reads the form as it stands now. On a refusal the message is already on the result line, so the
// callers just return and send nothing.
std::optional<OdBridgeBody> OpenDentalPanel::buildBody() {
    auto body = OdBridgeBody::fromForm({m_host->text(), m_port->text(), m_database->text(), m_user->text(),
                                        m_password->text()});
    if (!body) showResult(PORT_REFUSED, C::danger);
    return body;
}

void OpenDentalPanel::showResult(const QString& text, const char* color) { setLine(m_resultLine, text, color); }

void OpenDentalPanel::testConnection() {
    const auto body = buildBody();
    if (!body) return;
    // Replaces the previous result at once, so an old ✓ is not mistaken for the answer to this
    // test.
    showResult(QStringLiteral("Testing…"), C::text2);
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/test"), withBody(body->test()), this,
        [this](ApiResult result) {
            if (!result) {
                showResult(QStringLiteral("✗  Could not reach server"), C::danger);
                return;
            }
            if (const auto answer = jsonObjectOf(result)) {
                // A 200 answer can still report a failed test; the ok flag decides. {"ok": false,
                // "message": "Access denied"} shows "✗  Access denied" in the danger colour.
                const bool ok = flagOf(*answer, "ok");
                showResult((ok ? QStringLiteral("✓  ") : QStringLiteral("✗  ")) +
                               firstCharacters(textOf(*answer, "message"), MESSAGE_CHARACTERS),
                           ok ? C::success : C::danger);
                return;
            }
            // The server answered but refused: say why.
            const QString detail = result->detail();
            // A 200 whose body is not a JSON object also ends here and, without a detail, reads
            // "Server answered HTTP 200".
            showResult(QStringLiteral("✗  ") + (detail.isEmpty()
                                                    ? QStringLiteral("Server answered HTTP %1").arg(result->status)
                                                    : firstCharacters(detail, MESSAGE_CHARACTERS)),
                       C::danger);
        });
}

void OpenDentalPanel::save() {
    const auto body = buildBody();
    if (!body) return;
    // The switch's current position goes along with the form, because one configure request
    // carries both.
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/configure"),
        withBody(body->configuration(m_autoSync->isChecked())), this, [this](ApiResult result) {
            if (result && result->status == 200) {
                showResult(QStringLiteral("✓  Saved"), C::success);
                // The reload shows whether the bridge connects with the new settings; "Saved" says
                // only that the server accepted them.
                loadStatus();
                return;
            }
            const QString detail = result ? result->detail() : QString();
            showResult(QStringLiteral("✗  ") + (detail.isEmpty() ? QStringLiteral("Save failed") : detail), C::danger);
        });
}

// The click arrives after the switch has flipped, so enabled is the new position. The request
// carries the whole form, which is why a refused port blocks the switch too.
void OpenDentalPanel::toggleAutoSync(bool enabled) {
    const auto body = buildBody();
    if (!body) {
        // Nothing was sent, so the switch goes back: after a click to on, enabled is true and
        // setChecked(false) turns it off again.
        m_autoSync->setChecked(!enabled);
        return;
    }
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/configure"), withBody(body->configuration(enabled)),
        this, [this](ApiResult) { loadStatus(); });
}

void OpenDentalPanel::syncNow() {
    api(QStringLiteral("post"), QStringLiteral("/od_bridge/sync-now"), {}, this, [this](ApiResult result) {
        if (!result || result->status != 200) {
            const QString detail = result ? result->detail() : QString();
            // With the detail "busy" this reads "✗  Sync failed — busy". The schedule is not
            // reloaded after a failure.
            showResult(QStringLiteral("✗  Sync failed") + (detail.isEmpty() ? QString() : QStringLiteral(" — ") + detail),
                       C::danger);
            return;
        }
        showResult(QStringLiteral("✓  Sync triggered"), C::success);
        // The answer confirms only that the sync was triggered. The delay gives the server time to
        // work; an immediate reload could still fetch the old schedule.
        after(m_syncReloadDelayMs, this, [this] { loadAppointments(); });
    });
}

}  // namespace console
