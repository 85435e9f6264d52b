/*
 * Shows a day's appointments in a stack of two widgets, a table and a plain label, of which one is
 * visible at a time. render() picks between them, and each call replaces what the last one showed.
 * For the table, every JSON entry becomes one row of cut, coloured cells, and the columns are then
 * widened to fit them. Odd entries are tolerated: a missing field leaves its cell blank, and an
 * entry that is no object still takes up a row.
 */
#include "console/panels/appointments_view.h"

#include "console/panels/appointment_time.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/text_cut.h"

#include <QHeaderView>

#include <algorithm>
#include <QLabel>
#include <QStackedLayout>
#include <QTableWidget>

namespace console {

namespace {

using json = nlohmann::ordered_json;

struct Column {
    const char* title;
    int width;
};

// The order here is the cell order. addRow() lists its texts and its colours in the same sequence
// and loops over this array's size, so a new column needs an entry in all three places.
constexpr Column COLUMNS[] = {{"Room", 110},      {"Patient", 180}, {"Provider", 70},
                              {"Procedure", 160}, {"Time", 80},     {"Status", 90}};
enum ColumnIndex { ROOM, PATIENT, PROVIDER, PROCEDURE, TIME, STATUS };

// 6 px above and below the FS text.
constexpr int ROW_HEIGHT = 30;

QString textOf(const json& appointment, const char* key) {
    const auto it = appointment.find(key);
    if (it == appointment.end() || it->is_null()) return {};
    // Text is taken as it is, since dump() would put it in quotes; a number such as 12 shows as
    // its JSON text.
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

long long statusCodeOf(const json& appointment) {
    const auto it = appointment.find("status_code");
    // A missing or non-numeric code becomes 0, which statusColor() draws in the default colour. A
    // fraction is cut off, so 2.0 counts as 2.
    if (it == appointment.end() || !it->is_number()) return 0;
    return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

QTableWidget* makeTable() {
    auto* table = new QTableWidget(0, std::size(COLUMNS));
    table->setObjectName(QStringLiteral("appointmentsTable"));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setShowGrid(false);
    // Rows have a fixed height, so a wrapped second line would not fit.
    table->setWordWrap(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setFixedHeight(ROW_HEIGHT);
    QStringList titles;
    for (int c = 0; c < int(std::size(COLUMNS)); ++c) {
        titles << QString::fromLatin1(COLUMNS[c].title);
        table->setColumnWidth(c, COLUMNS[c].width);
    }
    table->setHorizontalHeaderLabels(titles);
    table->setStyleSheet(QStringLiteral("QTableWidget { background: %1; border: none; }"
                                        "QTableWidget::item { padding: 0px 4px; border: none; }"
                                        "QHeaderView::section { background: %2; color: %3; border: none;"
                                        " padding: 0px 4px 0px 7px; font-family: \"%4\"; font-size: 10pt;"
                                        " font-weight: bold; }")
                             .arg(C::card, C::panel, C::accent2, uiFont(10, true).family()));
    return table;
}

}  // namespace

AppointmentsView::AppointmentsView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("appointmentsArea"));
    setFixedHeight(areaHeight);
    m_stack = new QStackedLayout(this);
    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("appointmentsEmpty"));
    m_empty->setTextFormat(Qt::PlainText);  // the date comes from the server
    m_empty->setFont(FS());
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(C::text2));
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 20, 0, 20);
    m_table = makeTable();
    // Adding the widgets to the stack makes them children of this frame, which then owns them.
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);
}

QString AppointmentsView::statusColor(long long statusCode) {
    switch (statusCode) {
        case 2:  // Complete
            return C::text2;
        case 5:  // Broken
            return C::danger;
        default:
            return C::text;
    }
}

void AppointmentsView::render(const json& appointments, const QString& date) {
    if (!appointments.is_array() || appointments.empty()) {
        showEmpty(date);
        return;
    }
    showTable(appointments);
}

void AppointmentsView::showEmpty(const QString& date) {
    // Clears the rows of an earlier render, so the hidden table keeps no old appointments.
    m_table->setRowCount(0);
    m_empty->setText(
        QStringLiteral("No appointments for today (%1) — bridge may not be configured or connected.").arg(date));
    m_stack->setCurrentWidget(m_empty);
}

void AppointmentsView::showTable(const json& appointments) {
    // Going through zero rows deletes the old items. The new count must be set before addRow()
    // runs, because setItem() does nothing for a row that does not exist.
    m_table->setRowCount(0);
    m_table->setRowCount(int(appointments.size()));
    int row = 0;
    for (const auto& appointment : appointments) addRow(row++, appointment);
    fitColumns();
    m_stack->setCurrentWidget(m_table);
}

void AppointmentsView::fitColumns() {
    // The columns' own widths, wider where the platform's font needs more
    // room for a header or a cell, so nothing is cut.
    for (int c = 0; c < int(std::size(COLUMNS)); ++c) {
        // Sets the width to the contents first, which also undoes any widening from an earlier
        // render. The larger value then wins: Provider with contents 95 wide gets 95, and with
        // contents 50 wide it keeps 70.
        m_table->resizeColumnToContents(c);  // header and cells
        m_table->setColumnWidth(c, std::max(COLUMNS[c].width, m_table->columnWidth(c)));
    }
}

void AppointmentsView::addRow(int row, const json& appointment) {
    // An entry that is no object becomes an empty one, so its fields read as blank and the row
    // count still matches the array.
    const json entry = appointment.is_object() ? appointment : json::object();
    const QString texts[] = {textOf(entry, "room_name"), textOf(entry, "patient_name"), textOf(entry, "provider"),
                             textOf(entry, "procedure"),  appointmentTimeText(textOf(entry, "apt_datetime")),
                             textOf(entry, "status")};
    const QString colors[] = {C::text, C::text, C::text2, C::text2, C::text, statusColor(statusCodeOf(entry))};
    const QColor background(row % 2 == 0 ? C::card : C::panel);
    for (int c = 0; c < int(std::size(COLUMNS)); ++c) {
        // Cut before the item is made, so fitColumns() measures the short text and one long name
        // cannot stretch its column without bound.
        const QString shown = firstCharacters(texts[c], cellCharacters);
        auto* item = new QTableWidgetItem(shown);
        item->setFont(FS());
        item->setForeground(QColor(colors[c]));
        item->setBackground(background);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        item->setToolTip(shown != texts[c] ? texts[c] : QString());  // the whole text of a cut cell
        m_table->setItem(row, c, item);
    }
}

}  // namespace console
