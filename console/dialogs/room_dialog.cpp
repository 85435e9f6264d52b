/*
 * Builds the form for a new or existing room and turns what was typed into a RoomEntry, which it
 * emits rather than sends itself. The constructor lays out the widgets and then copies the room's
 * values into them, so the build steps must come first. The colour lives in m_color, not in a
 * widget: chooseColor() changes it and showColor() paints it on the swatch. save() locks the Save
 * button and emits saveRequested(); saveFailed() unlocks it for another try.
 */
#include "console/dialogs/room_dialog.h"

#include "console/dialogs/editor_prompts.h"
#include "console/dialogs/editor_widgets.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"
#include "console/workflows/room_colors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

namespace {

QPushButton* neutralButton(const QString& text, QSize size, const char* textColor, QWidget* parent) {
    return editorButton(text, size, QLatin1String(C::hover), QStringLiteral("#444"), QLatin1String(textColor), FB(),
                        parent);
}

// The dialog is fixed at 400 pixels with margins of 20 on either side, which leaves 360; 260 for
// the field and 12 of column spacing leave 88 for the caption.
QLineEdit* field(const QString& placeholder, QWidget* parent) {
    QLineEdit* edit = editorField(placeholder, 36, parent);
    edit->setFixedWidth(260);
    return edit;
}

}  // namespace

// The room is copied into m_room, while the prompts are held by reference and must outlive the
// dialog. Without a room the colour starts at defaultRoomColor.
RoomDialog::RoomDialog(QWidget* parent, const std::optional<RoomEntry>& room, EditorPrompts& prompts)
    : QDialog(parent), m_prompts(prompts), m_room(room),
      m_color(room ? room->color : QString::fromLatin1(defaultRoomColor)) {
    setObjectName(QStringLiteral("roomDialog"));
    setWindowTitle(room ? QStringLiteral("Edit Room") : QStringLiteral("Add Room"));
    setFixedSize(400, 310);
    setWindowModality(Qt::ApplicationModal);
    // The object name in the selector keeps the background on the dialog itself; a bare rule would
    // reach the child widgets too.
    setStyleSheet(QStringLiteral("QDialog#roomDialog { background: %1; }").arg(QLatin1String(C::card)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(0);
    layout->addWidget(editorHeading(room ? QStringLiteral("Edit Room") : QStringLiteral("New Room"), this));
    makeDivider(this, layout);
    auto* form = new QGridLayout;
    buildForm(this, form);
    layout->addLayout(form);
    layout->addStretch(1);
    makeDivider(this, layout);
    layout->addWidget(buildButtonRow(this));

    if (room) {
        m_name->setText(room->name);
        m_description->setText(room->description);
    }
    // Needed for a new room as well, since the swatch has no colour until this call.
    showColor();
}

void RoomDialog::buildForm(QWidget* parent, QGridLayout* form) {
    form->setContentsMargins(0, 4, 0, 4);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    m_name = field(QStringLiteral("Op 1, Consult, Sterilization…"), parent);
    m_name->setObjectName(QStringLiteral("roomNameField"));
    m_description = field(QStringLiteral("Optional"), parent);
    m_description->setObjectName(QStringLiteral("roomDescriptionField"));
    form->addWidget(editorCaption(QStringLiteral("Room Name *"), parent), 0, 0);
    form->addWidget(m_name, 0, 1);
    form->addWidget(editorCaption(QStringLiteral("Description"), parent), 1, 0);
    form->addWidget(m_description, 1, 1);
    form->addWidget(editorCaption(QStringLiteral("Card Color"), parent), 2, 0);
    form->addWidget(buildColorRow(parent), 2, 1);
    form->setColumnStretch(1, 1);
}

QWidget* RoomDialog::buildColorRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_swatch = new QFrame(row);
    m_swatch->setObjectName(QStringLiteral("roomSwatch"));
    m_swatch->setFixedSize(36, 36);
    auto* choose = neutralButton(QStringLiteral("Choose…"), QSize(100, 36), C::accent2, row);
    choose->setObjectName(QStringLiteral("roomChooseColor"));
    connect(choose, &QPushButton::clicked, this, &RoomDialog::chooseColor);
    layout->addWidget(m_swatch);
    layout->addWidget(choose);
    layout->addStretch(1);
    return row;
}

QWidget* RoomDialog::buildButtonRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    auto* cancel = neutralButton(QStringLiteral("Cancel"), QSize(110, 36), C::text2, row);
    cancel->setObjectName(QStringLiteral("roomCancel"));
    m_save = editorButton(QStringLiteral("Save"), QSize(110, 36), QLatin1String(C::info), QStringLiteral("#1976D2"),
                          QStringLiteral("#fff"), FB(), row);
    m_save->setObjectName(QStringLiteral("roomSave"));
    // Return in a text field clicks the default button, and does nothing while save() has it
    // disabled.
    m_save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &RoomDialog::save);
    layout->addWidget(cancel);
    layout->addStretch(1);
    layout->addWidget(m_save);
    return row;
}

// An empty result from the prompt leaves both the colour and the swatch as they were.
void RoomDialog::chooseColor() {
    if (const auto chosen = m_prompts.chooseColor(this, QStringLiteral("Room Color"), m_color)) {
        m_color = *chosen;
        showColor();
    }
}

// m_color may hold the value as it was received; safeHexColor() is applied here and again in
// save(), so the swatch shows the colour that would be sent.
void RoomDialog::showColor() {
    m_swatch->setStyleSheet(swatchStyle(m_swatch->objectName(), safeHexColor(m_color)));
}

// Trims before the check, so "  Op 1 " is sent as "Op 1" and a name made of blanks counts as
// missing. The id is copied just for an existing room; a new one keeps RoomEntry's default.
void RoomDialog::save() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        m_prompts.warn(this, QStringLiteral("Required"), QStringLiteral("Room name is required."));
        return;
    }
    RoomEntry fields;
    if (m_room) fields.id = m_room->id;
    fields.name = name;
    fields.description = m_description->text().trimmed();
    fields.color = safeHexColor(m_color);
    // Locked before the signal goes out: a receiver that calls saveFailed() straight from its slot
    // would otherwise have its unlock undone by these two lines.
    m_save->setEnabled(false);
    m_save->setText(QStringLiteral("Saving…"));
    emit saveRequested(fields);
}

void RoomDialog::saveFailed(const QString& message) {
    m_save->setEnabled(true);
    m_save->setText(QStringLiteral("Save"));
    m_prompts.error(this, QStringLiteral("Save Failed"), message);
}

}  // namespace console
