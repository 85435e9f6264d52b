/*
 * Runs the alert type page: a list of rows on the left and an editor on the right, with loads,
 * saves and deletes sent through m_api. Pressing a row loads its alert into the editor, whose
 * signals come back to save() and remove(); both reload the list once the server has answered. The
 * selected row is not stored but derived from the id the editor has loaded, so showSelection() has
 * to follow a change of either side. Replies are matched against m_loadGeneration or the editor's
 * loadCount(), so a late one cannot overwrite newer work.
 */
#include "console/panels/alerts_panel.h"

#include "console/dialogs/editor_prompts.h"
#include "console/dialogs/editor_widgets.h"
#include "console/panels/alert_editor.h"
#include "console/panels/outage_notice.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/pressable_frame.h"
#include "console/toolkit/widgets.h"
#include "console/workflows/room_entry.h"

#include <QColor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace console {

namespace {

QString flashMark(const QString& speed) {
    if (speed == QLatin1String("slow")) return QStringLiteral("◌");
    if (speed == QLatin1String("fast")) return QStringLiteral("⚡");
    return {};
}

QString dotColor(const json& alert) {
    const QString color = jsonText(alert, "color");
    // Any form QColor can parse passes, names such as "red" included; a missing or unreadable
    // colour gives a grey dot.
    return QColor(color).isValid() ? color : QStringLiteral("#888");
}

// Any 2xx status counts; a request without a result is a failure.
bool accepted(const ApiResult& result) { return result && result->status >= 200 && result->status < 300; }

std::optional<qint64> idOf(const json& alert) {
    const auto it = alert.find("id");
    // A missing id, or one held as text such as "7", counts as no id.
    if (it == alert.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

QString rowStyle(bool selected) {
    // Both looks have a border of one pixel, so a row's content does not shift when it is
    // selected.
    const QString look = selected ? QStringLiteral("background: %1; border: 1px solid %2;")
                                        .arg(QLatin1String(C::hover), QLatin1String(C::info))
                                  : QStringLiteral("background: transparent; border: 1px solid transparent;");
    // The selectors name the row, so its dot and label do not inherit the border. A selected row
    // has the same background with and without the mouse over it.
    return QStringLiteral("QFrame#alertRow { %1 border-radius: 8px; }"
                          "QFrame#alertRow:hover { background: %2; }"
                          "QFrame#alertRow:focus { border: 1px solid %3; }")
        .arg(look, QLatin1String(selected ? C::hover : C::active), QLatin1String(C::accent2));
}

bool isActivationKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

}  // namespace

AlertsPanel::AlertsPanel(QWidget* contentArea)
    : Page(contentArea, QStringLiteral("Alert Type Configurator")), m_api(&console::api),
      m_prompts(&interactivePrompts()) {
    auto* columns = new QHBoxLayout;
    columns->setSpacing(14);
    columns->addWidget(buildListCard(this));
    m_editor = new AlertEditor(this, *m_prompts);
    connect(m_editor, &AlertEditor::saveRequested, this, &AlertsPanel::save);
    connect(m_editor, &AlertEditor::deleteRequested, this, &AlertsPanel::remove);
    columns->addWidget(m_editor, 1);
    body()->addLayout(columns, 1);
    // Comes last because the reply needs both the rows layout and the editor to exist.
    refresh();
}

// The editor was given the earlier prompts at construction, so both places have to change
// together. The object is kept by pointer and must outlive its use here.
void AlertsPanel::setPrompts(EditorPrompts& prompts) {
    m_prompts = &prompts;
    m_editor->setPrompts(prompts);
}

QFrame* AlertsPanel::buildListCard(QWidget* parent) {
    QFrame* card = makeCard(parent);
    card->setFixedWidth(250);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 14, 12, 12);
    layout->setSpacing(8);

    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(editorHeading(QStringLiteral("Alert Types"), card));
    headerRow->addStretch(1);
    auto* add = editorButton(QStringLiteral("＋"), QSize(30, 30), QLatin1String(C::info), QStringLiteral("#1976D2"),
                             QStringLiteral("#fff"), uiFont(14, true), card);
    add->setObjectName(QStringLiteral("newAlert"));
    add->setAccessibleName(QStringLiteral("New alert type"));
    add->setToolTip(add->accessibleName());
    connect(add, &QPushButton::clicked, this, &AlertsPanel::startNew);
    setPrimaryControl(add);
    headerRow->addWidget(add);
    layout->addLayout(headerRow);

    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("alertList"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#alertList { background: transparent; }"));
    m_rows = new QWidget(scroll);
    m_rows->setObjectName(QStringLiteral("alertRows"));
    // Naming the object limits the background to this widget; a bare rule would also reach the
    // rows inside it.
    m_rows->setStyleSheet(QStringLiteral("QWidget#alertRows { background: %1; }").arg(QLatin1String(C::card)));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);  // 2 pixels above and below each row
    // Remains the last item and pushes the rows to the top. clearRows() relies on it when it stops
    // at one item.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_rows);
    layout->addWidget(scroll, 1);
    return card;
}

void AlertsPanel::refresh() {
    // Each load takes the next number: if load 2 starts before load 1 has answered, the reply to 1
    // carries 1, no longer matches and is dropped.
    const quint64 generation = ++m_loadGeneration;
    m_api(QStringLiteral("get"), QStringLiteral("/button-types"), {}, this,
          [this, generation](const ApiResult& result) { loadFinished(generation, result); });
}

// A failed load replaces the rows with a notice, and JSON other than an array shows as an empty
// list. The signal loaded() follows in each case but that of an outdated reply.
void AlertsPanel::loadFinished(quint64 generation, const ApiResult& result) {
    if (generation != m_loadGeneration) return;  // a later load is under way
    if (!result || result->status != 200) {
        m_alerts = json::array();
        renderOutage(OutageNotice::reasonFor(result));
    } else if (const auto alerts = result->json()) {
        renderList(alerts->is_array() ? *alerts : json::array());
    }  // a reply that is not JSON leaves the list as it is
    emit loaded();
}

QString AlertsPanel::rowText(const json& alert) {
    return jsonText(alert, "label") + QStringLiteral("  ") + flashMark(jsonText(alert, "flash_speed"));
}

// Empties the list for alerts and notice alike, leaving only the final stretch.
void AlertsPanel::clearRows() {
    // Deleted later: a row may be delivering the press that led here.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Done before hide(), because Qt moves the focus on as soon as a focused widget is
            // hidden.
            keepFocusFrom(widget);
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are
        // deleted separately.
        delete item;
    }
}

void AlertsPanel::renderList(const json& alerts) {
    clearRows();
    m_alerts = alerts;
    int index = 0;
    // Entries that are not objects are skipped without using up an index, so rows stay in server
    // order with no gaps.
    for (const json& alert : m_alerts)
        if (alert.is_object()) showRow(index++, row(alert, m_rows));
    // New rows are built unselected, so the mark is set again after each reload.
    showSelection();
}

void AlertsPanel::showSelection() {
    const std::optional<qint64> shown = m_editor->loadedId();
    // Finds rows awaiting deletion as well, since they are still children; they are hidden, so
    // restyling them does not show.
    for (auto* row : m_rows->findChildren<QFrame*>(QStringLiteral("alertRow"))) {
        const QVariant id = row->property(alertIdProperty);
        // A row without an id is never marked, and neither is any row while the editor has no id
        // loaded.
        const bool selected = shown && id.isValid() && id.toLongLong() == *shown;
        row->setProperty("selected", selected);
        row->setStyleSheet(rowStyle(selected));
    }
}

// Makes the keyboard act like the mouse by emitting the row's own pressed() signal, so both take
// the same path to select().
bool AlertsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (auto* row = qobject_cast<PressableFrame*>(watched); row && isActivationKey(event)) {
        emit row->pressed();
        // Reports the key as handled, so neither the row nor the scroll area around it acts on it
        // too.
        return true;
    }
    return Page::eventFilter(watched, event);
}

// Puts the notice where the rows were; its retry starts a new load, whose result clears it again.
void AlertsPanel::renderOutage(const QString& reason) {
    clearRows();
    auto* notice = new OutageNotice(reason, m_rows);
    connect(notice, &OutageNotice::retryRequested, this, &AlertsPanel::refresh);
    showRow(0, notice);
}

void AlertsPanel::showRow(int index, QWidget* widget) {
    m_rowsLayout->insertWidget(index, widget);
    widget->show();  // at once: a layout shows a new child only on a later pass of the event loop
}

QWidget* AlertsPanel::row(const json& alert, QWidget* parent) {
    auto* row = new PressableFrame(parent);
    row->setObjectName(QStringLiteral("alertRow"));
    // The property is what showSelection() compares. It is left unset when the alert has no usable
    // id.
    if (const auto id = idOf(alert)) row->setProperty(alertIdProperty, *id);
    row->setStyleSheet(rowStyle(false));
    row->setFocusPolicy(Qt::StrongFocus);
    row->installEventFilter(this);  // Return and Space select it
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 7, 8, 7);
    layout->setSpacing(10);
    auto* dot = new QFrame(row);
    dot->setObjectName(QStringLiteral("alertDot"));
    dot->setFixedSize(12, 12);
    dot->setStyleSheet(QStringLiteral("QFrame#alertDot { background: %1; border-radius: 6px; }").arg(dotColor(alert)));
    auto* text = new QLabel(rowText(alert), row);
    text->setObjectName(QStringLiteral("alertRowText"));
    text->setFont(FB());
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);  // a long label takes a second line instead of being cut
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::text)));
    layout->addWidget(dot);
    layout->addWidget(text, 1);
    // The row keeps its own copy, because `alert` refers into m_alerts, which the next load
    // replaces.
    const json selected = alert;
    connect(row, &PressableFrame::pressed, this, [this, selected] { select(selected); });
    return row;
}

void AlertsPanel::select(const json& alert) {
    m_editor->load(alert);
    showSelection();
}

void AlertsPanel::startNew() {
    // No alert means a blank form for a new type, which also clears the mark in the list.
    m_editor->load(std::nullopt);
    showSelection();
}

void AlertsPanel::save(const json& body, std::optional<qint64> id) {
    // No id, or an id of 0, creates with "post"; id 7 updates with "put" on "/button-types/7".
    const bool update = id && *id != 0;
    const QString method = update ? QStringLiteral("put") : QStringLiteral("post");
    const QString path = update ? QStringLiteral("/button-types/%1").arg(*id) : QStringLiteral("/button-types");
    // Remembered so the reply can tell whether the user has moved to another alert since; if so,
    // their form is left alone.
    const quint64 editing = m_editor->loadCount();
    m_api(method, path, ApiOptions{body, {}}, this, [this, editing](const ApiResult& result) {
        reportRefusal(result, QStringLiteral("Save Failed"), QStringLiteral("Unable to save alert type."));
        // The editor goes on with the type as the server holds it, so a
        // second save of a new alert updates it instead of creating another.
        const auto saved = accepted(result) ? result->json() : std::nullopt;
        // The reply is loaded only if it is an object with an integer id, as without one the next
        // save would create again.
        if (saved && saved->is_object() && idOf(*saved) && m_editor->loadCount() == editing) {
            m_editor->load(*saved);
            showSelection();
        }
        // Runs after a refusal too, so the list shows what the server really holds. A newly
        // created alert gets its row, and its mark, only here.
        refresh();
    });
}

void AlertsPanel::remove(qint64 id) {
    const quint64 editing = m_editor->loadCount();
    m_api(QStringLiteral("delete"), QStringLiteral("/button-types/%1").arg(id), {}, this,
          [this, editing](const ApiResult& result) {
              reportRefusal(result, QStringLiteral("Delete Failed"), QStringLiteral("Unable to delete alert type."));
              // Empties the editor so the deleted type cannot be saved again from it, unless
              // something else was loaded meanwhile.
              if (accepted(result) && m_editor->loadCount() == editing) m_editor->load(std::nullopt);
              refresh();
          });
}

// Does nothing on success, so callers pass it each result unchecked.
void AlertsPanel::reportRefusal(const ApiResult& result, const QString& title, const QString& fallback) {
    if (accepted(result)) return;
    const QString detail = result ? result->detail() : QString();
    // The server's own explanation comes first; `fallback` covers a reply without one and a
    // request that got no reply.
    m_prompts->error(this, title, detail.isEmpty() ? fallback : detail);
}

}  // namespace console
