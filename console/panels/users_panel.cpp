/*
 * Lists the accounts from GET /users as rows with Edit and Delete, and sends the changes back with
 * POST, PUT and DELETE. Rows are not changed in place: a successful change calls refresh(), and
 * the answer rebuilds the whole list or puts an UnreachableNotice where it was. Add and edit run
 * in dialogs that stay open until the server accepts the input, so their errors appear there,
 * while a failed delete reports in the status line. Requests are answered through callbacks, so
 * what a callback needs is copied into it beforehand.
 */
#include "console/panels/users_panel.h"

#include "console/dialogs/add_user_dialog.h"
#include "console/dialogs/edit_user_dialog.h"
#include "console/panels/device_presentation.h"
#include "console/panels/unreachable_notice.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/list_page_style.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/plain_tooltip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace console {

namespace {

using json = nlohmann::ordered_json;
using Style = ListPageStyle;

// Header and rows both take their widths from here, which keeps them aligned. buildRow() walks the
// array by position, three text cells and then the buttons, so a new or moved column needs the
// same change there.
constexpr ListColumn columns[] = {{"Username", 100}, {"Display Name", 240}, {"Created", 180}, {"Actions", 160}};
constexpr int cellPadding = 10;  // left padding of every cell, header and rows alike

/// A name too long for its column ends in "…"; the whole name is its tooltip.
void fitToColumn(QLabel* cell, int width) {
    // Font and margins must be set on the cell before this runs, since both decide how much text
    // fits. A 240-pixel column with margins of 10 and 4 leaves 226 pixels for the text.
    const QString full = cell->text();
    const QMargins margins = cell->contentsMargins();
    const QString shown =
        cell->fontMetrics().elidedText(full, Qt::ElideRight, width - margins.left() - margins.right());
    if (shown == full) return;
    cell->setText(shown);
    cell->setToolTip(plainToolTip(full));
}

// Gives 0 when the entry is no object, or when its id is absent or not an integer; an id sent as
// the text "7" also gives 0.
qint64 userId(const json& user) {
    if (!user.is_object()) return 0;
    const auto it = user.find("id");
    return it != user.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

// Falls back to the username in capitals when the display name is empty, so "anna" without one is
// shown as "ANNA".
QString shownName(const json& user) {
    const QString display = entryText(user, "display_name");
    return display.isEmpty() ? entryText(user, "username").toUpper() : display;
}

}  // namespace

UsersPanel::UsersPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Staff Users")) {
    auto* refreshButton = Style::button(QStringLiteral("⟳ Refresh"), {QString::fromLatin1(C::hover), QStringLiteral("#444"),
                                                                     QString::fromLatin1(C::accent), FB(), 110, 36},
                                        this);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    auto* addButton = Style::button(QStringLiteral("+ Add User"), {QString::fromLatin1(C::success), QStringLiteral("#2e7d32"),
                                                                  QStringLiteral("#fff"), FB(), 130, 36},
                                    this);
    addButton->setObjectName(QStringLiteral("addButton"));
    header()->addWidget(refreshButton);
    header()->addWidget(addButton);
    connect(refreshButton, &QPushButton::clicked, this, &UsersPanel::refresh);
    connect(addButton, &QPushButton::clicked, this, &UsersPanel::openAddDialog);
    // The control that AdminApp focuses when this page is opened from the keyboard.
    setPrimaryControl(addButton);

    body()->setSpacing(0);
    body()->addWidget(Style::label(QStringLiteral("Manage user accounts and display names for Staff Chat."), FS(),
                                   QString::fromLatin1(C::text2), this));
    body()->addSpacing(10);
    body()->addWidget(Style::rule(this));
    body()->addSpacing(10);
    body()->addWidget(buildColumnHeader());

    m_rowsArea = new QScrollArea(this);
    m_rowsArea->setObjectName(QStringLiteral("userRows"));
    m_rowsArea->setWidgetResizable(true);
    m_rowsArea->setFrameShape(QFrame::NoFrame);
    // The selector names this one area, so the rule does not reach the rows inside it.
    m_rowsArea->setStyleSheet(QStringLiteral("QScrollArea#userRows { background: transparent; border: none; }"));
    m_rowsArea->viewport()->setAutoFillBackground(false);
    body()->addWidget(m_rowsArea, 1);
    // Starts with no rows; the constructor asks the server for nothing, and the list is first
    // loaded by refresh().
    ListPageStyle::showRows(m_rowsArea, ListPageStyle::newRows());

    m_status = Style::label(QString(), FS(), QString::fromLatin1(C::text2), this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setTextFormat(Qt::PlainText);  // quotes user names and the server's answers
    body()->addSpacing(8);
    body()->addWidget(m_status);
    body()->addSpacing(8);
}

QWidget* UsersPanel::buildColumnHeader() {
    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("userHeader"));
    // QLabel is itself a QFrame, so without the object name this rule would style the column
    // titles too.
    strip->setStyleSheet(QStringLiteral("QFrame#userHeader { background: %1; border: none; }").arg(C::panel));
    auto* titles = new QHBoxLayout(strip);
    titles->setContentsMargins(0, 8, 0, 8);
    titles->setSpacing(0);
    for (const ListColumn& column : columns) {
        auto* title = Style::label(QString::fromLatin1(column.title), uiFont(11, true), QString::fromLatin1(C::accent2), strip);
        title->setContentsMargins(cellPadding, 0, 0, 0);
        title->setFixedWidth(column.width);
        titles->addWidget(title);
    }
    // Takes up the spare width, so the titles keep their fixed widths at the left as the window
    // grows.
    titles->addStretch(1);
    return strip;
}

void UsersPanel::refresh() {
    api(QStringLiteral("get"), QStringLiteral("/users"), {}, this, [this](ApiResult result) { onUsersLoaded(result); });
}

// Only status 200 with a JSON array counts as a list. No answer, another status, or a 200 whose
// body is something else all lead to the notice.
void UsersPanel::onUsersLoaded(const ApiResult& result) {
    if (result && result->status == 200) {
        if (auto list = result->json(); list && list->is_array()) return render(*list);
    }
    // Without a list, an empty one would read as "this practice has no users".
    m_users = json::array();
    QVBoxLayout* rows = ListPageStyle::newRows();
    rows->addWidget(new UnreachableNotice(result));
    rows->addStretch(1);
    ListPageStyle::showRows(m_rowsArea, rows);
    // Clears the count of the previous list, which would otherwise stand below the notice.
    m_status->setText(QString());
}

// Replaces the stored list and the rows together, so users() matches what is on screen. The text
// set here goes straight to the label, so statusShown is not emitted for a count.
void UsersPanel::render(const json& users) {
    m_users = users;
    QVBoxLayout* rows = ListPageStyle::newRows();
    if (users.empty()) {
        auto* none = Style::label(QStringLiteral("No users found. Click '+ Add User' to create one."), FB(),
                                  QString::fromLatin1(C::text2));
        none->setObjectName(QStringLiteral("emptyMessage"));
        none->setAlignment(Qt::AlignCenter);
        rows->addSpacing(40);
        rows->addWidget(none);
        rows->addSpacing(40);
        rows->addStretch(1);
        ListPageStyle::showRows(m_rowsArea, rows);
        m_status->setText(QStringLiteral("0 users"));
        return;
    }
    int index = 0;
    for (const auto& user : users) rows->addWidget(buildRow(user, index++));
    // Keeps a short list at the top; without the stretch the rows would spread over the height of
    // the area.
    rows->addStretch(1);
    ListPageStyle::showRows(m_rowsArea, rows);
    m_status->setText(QStringLiteral("%1 user(s)").arg(users.size()));
}

// The row has no parent here and gets one through the layout it is added to. The index only picks
// the background: 0, 2, 4 take the card colour, 1, 3, 5 the panel colour.
QWidget* UsersPanel::buildRow(const json& user, int index) {
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("userRow"));
    row->setStyleSheet(QStringLiteral("QFrame#userRow { background: %1; border: none; }")
                           .arg(index % 2 == 0 ? C::card : C::panel));
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 6, 0, 6);
    cells->setSpacing(0);

    const QString username = entryText(user, "username").toUpper();
    auto* name = Style::label(username, uiFont(12, true), QString::fromLatin1(C::text), row);
    name->setObjectName(QStringLiteral("username"));
    auto* display = Style::label(shownName(user), FB(), QString::fromLatin1(C::text), row);
    display->setObjectName(QStringLiteral("displayName"));
    // Keeps the first ten characters, the date part of a text such as "2024-03-05T10:20:00".
    auto* created = Style::label(entryText(user, "created_at").left(10), FS(), QString::fromLatin1(C::text2), row);
    created->setObjectName(QStringLiteral("created"));
    int column = 0;
    for (QLabel* cell : {name, display, created}) {
        cell->setTextFormat(Qt::PlainText);  // names come from whoever created the user
        // The right margin of 4 keeps a full cell from touching the next one; fitToColumn()
        // subtracts it, so it has to be set first.
        cell->setContentsMargins(cellPadding, 0, 4, 0);
        cell->setFixedWidth(columns[column].width);
        fitToColumn(cell, columns[column++].width);
        cells->addWidget(cell);
    }

    auto* actions = new QWidget(row);
    // The loop has moved past the three text cells, so the index is now 3, the Actions column.
    actions->setFixedWidth(columns[column].width);
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(cellPadding, 0, 0, 0);
    buttons->setSpacing(6);
    auto* edit = Style::button(QStringLiteral("Edit"), {QString::fromLatin1(C::info), QStringLiteral("#1040a0"),
                                                       QStringLiteral("#fff"), FS(), 60, 28},
                               actions);
    edit->setObjectName(QStringLiteral("editButton"));
    auto* remove = Style::button(QStringLiteral("Delete"), {QString::fromLatin1(C::danger), QStringLiteral("#b71c1c"),
                                                           QStringLiteral("#fff"), FS(), 64, 28},
                                 actions);
    remove->setObjectName(QStringLiteral("deleteButton"));
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    cells->addWidget(actions);
    cells->addStretch(1);

    // Both handlers hold their own copy of the entry, because the reference passed in does not
    // outlast the loaded list it points into.
    connect(edit, &QPushButton::clicked, this, [this, user] { openEditDialog(user); });
    connect(remove, &QPushButton::clicked, this, [this, user] { deleteUser(user); });
    return row;
}

// Each submit sends one POST. On 200 or 201 the dialog closes and the list reloads; otherwise the
// dialog stays open with the error, so the input can be corrected and submitted again.
void UsersPanel::openAddDialog() {
    auto* dialog = new AddUserDialog(this);
    connect(dialog, &UserDialog::submitted, this, [this, dialog](const json& body) {
        // The dialog may be closed and destroyed before the answer comes; the guarded pointer is
        // then null and the dialog is left alone.
        QPointer<AddUserDialog> alive(dialog);
        // Read now, since the success message needs it at a time when the dialog may be gone.
        const QString username = dialog->username();
        api(QStringLiteral("post"), QStringLiteral("/users"), {body, {}}, this, [this, alive, username](ApiResult result) {
            if (result && (result->status == 200 || result->status == 201)) {
                if (alive) alive->accept();
                refresh();
                // Stands until the reload answers; render() then puts the count in its place.
                setStatus(QStringLiteral("User '%1' created.").arg(username));
            } else if (alive) {
                alive->showError(errorText(result));
            }
        });
    });
    dialog->show();
}

// The id and username are taken from the row's entry when the dialog opens, so a reload while it
// is open does not change which account the PUT goes to.
void UsersPanel::openEditDialog(const json& user) {
    const QString username = entryText(user, "username");
    const qint64 id = userId(user);
    auto* dialog = new EditUserDialog(this, username, entryText(user, "display_name"));
    connect(dialog, &UserDialog::submitted, this, [this, dialog, id, username](const json& body) {
        QPointer<EditUserDialog> alive(dialog);
        api(QStringLiteral("put"), QStringLiteral("/users/%1").arg(id), {body, {}}, this,
            [this, alive, username](ApiResult result) {
                // Only 200 counts as success here, whereas creating also accepts 201 and deleting
                // also accepts 204.
                if (result && result->status == 200) {
                    if (alive) alive->accept();
                    refresh();
                    setStatus(QStringLiteral("User '%1' updated.").arg(username.toUpper()));
                } else if (alive) {
                    alive->showError(errorText(result));
                }
            });
    });
    dialog->show();
}

// Sends nothing itself: the request goes out from the callback handed to the confirmation. Id and
// name are copied into it, because the row may have been rebuilt by then.
void UsersPanel::deleteUser(const json& user) {
    const QString username = entryText(user, "username").toUpper();
    const qint64 id = userId(user);
    ConfirmAction(QStringLiteral("Delete User"),
                  QStringLiteral("Permanently delete user '%1'?\nThis cannot be undone.").arg(username),
                  QStringLiteral("Delete User"))
        .open(this, [this, id, username] { sendDelete(id, username); });
}

void UsersPanel::sendDelete(qint64 id, const QString& username) {
    api(QStringLiteral("delete"), QStringLiteral("/users/%1").arg(id), {}, this, [this, username](ApiResult result) {
        if (result && (result->status == 200 || result->status == 204)) {
            refresh();
            setStatus(QStringLiteral("User '%1' deleted.").arg(username));
        } else {
            // No dialog is open at this point, so the error goes to the status line; the rows stay
            // as they are, with no reload.
            setStatus(errorText(result), QStringLiteral("danger"));
        }
    });
}

// Text and colour change before the signal goes out, so a listener that looks at the label finds
// the new message.
void UsersPanel::setStatus(const QString& message, const QString& level) {
    m_status->setText(message);
    Style::setColor(m_status, statusColor(level));
    emit statusShown(message, level);
}

// The comparison is exact, so "OK" or an unknown level gets the neutral text colour.
QString UsersPanel::statusColor(const QString& level) {
    if (level == QLatin1String("ok")) return QString::fromLatin1(C::success);
    if (level == QLatin1String("warn")) return QString::fromLatin1(C::warning);
    if (level == QLatin1String("danger")) return QString::fromLatin1(C::danger);
    return QString::fromLatin1(C::text2);
}

// Takes the detail, else the whole body, else the status number. The cut to 80 characters comes
// before the prefix is added, so a long reply gives at most 87 characters; status 500 with nothing
// else gives "Error: status 500".
QString UsersPanel::errorText(const ApiResult& result) {
    if (!result) return QStringLiteral("Error: No response");
    QString why = result->detail();
    if (why.isEmpty()) why = QString::fromUtf8(result->body).trimmed();
    if (why.isEmpty()) why = QStringLiteral("status %1").arg(result->status);
    return QStringLiteral("Error: ") + why.left(80);
}

}  // namespace console
