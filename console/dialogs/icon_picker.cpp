/*
 * Lists the given icons as rows in a scrolling window and reports the one pressed. The constructor
 * builds the window and has buildRow make each row; a press emits iconPicked with the row's icon
 * name and then accepts the dialog. Closing the window in another way emits nothing, so a listener
 * hears only of a real choice.
 */
#include "console/dialogs/icon_picker.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/pressable_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace console {

IconPicker::IconPicker(const QList<IconChoice>& icons, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("iconPicker"));
    setWindowTitle(QStringLiteral("Pick Icon"));
    setFixedSize(340, 480);
    // Blocks the application's other windows even when the picker is opened with show().
    setWindowModality(Qt::ApplicationModal);
    setStyleSheet(QStringLiteral("QDialog#iconPicker { background: %1; }").arg(QLatin1String(C::bg)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("Select an Icon"), this);
    heading->setFont(FH());
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(C::accent)));
    layout->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("iconList"));
    // The row list follows the width of the scroll area, so the horizontal bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#iconList { background: %1; border: 1px solid %2;"
                                         " border-radius: 8px; }")
                              .arg(QLatin1String(C::card), QLatin1String(C::border)));
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("iconRows"));
    list->setStyleSheet(QStringLiteral("QWidget#iconRows { background: %1; }").arg(QLatin1String(C::card)));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(6, 6, 6, 6);
    rows->setSpacing(2);
    for (const IconChoice& icon : icons) rows->addWidget(buildRow(icon, list));
    // Takes up the spare height, so a short list keeps its rows together at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
}

QWidget* IconPicker::buildRow(const IconChoice& icon, QWidget* parent) {
    auto* row = new PressableFrame(parent);
    row->setObjectName(QStringLiteral("iconRow"));
    // Tells the rows apart, as they share one object name for the style sheet.
    row->setProperty("iconName", icon.name);
    row->setStyleSheet(QStringLiteral("QFrame#iconRow { background: transparent; border-radius: 6px; }"
                                      "QFrame#iconRow:hover { background: %1; }")
                           .arg(QLatin1String(C::hover)));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 7, 10, 7);
    auto* description = new QLabel(icon.description, row);
    description->setFont(FM());
    description->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::text)));
    auto* name = new QLabel(QStringLiteral("[%1]").arg(icon.name), row);
    name->setFont(FS());
    name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::text2)));
    layout->addWidget(description);
    layout->addStretch(1);
    layout->addWidget(name);
    // The lambda runs long after this call, when the reference `icon` may no longer be valid, so
    // it captures a copy of the name.
    const QString picked = icon.name;
    connect(row, &PressableFrame::pressed, this, [this, picked] {
        // Emitted before the dialog closes, so a directly connected listener has the name by the
        // time exec() returns.
        emit iconPicked(picked);
        accept();
    });
    return row;
}

}  // namespace console
