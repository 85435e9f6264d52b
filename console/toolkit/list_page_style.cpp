/*
 * Builds the styled buttons, labels and rules of list pages and swaps whole sets of rows. A page
 * calls newRows(), fills the returned layout and passes it to showRows(), which puts its container
 * into the scroll area and disposes of the earlier one.
 */
#include "console/toolkit/list_page_style.h"

#include "console/toolkit/page.h"
#include "console/toolkit/palette.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace console {

QPushButton* ListPageStyle::button(const QString& text, const ButtonLook& look, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(look.font);
    button->setCursor(Qt::PointingHandCursor);
    if (look.width > 0) button->setFixedWidth(look.width);
    if (look.height > 0) button->setFixedHeight(look.height);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %3; border: none; border-radius: 6px;"
                                         " padding: 0 8px; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:disabled { color: #777777; }")
                              .arg(look.background, look.hover, look.text));
    return button;
}

QLabel* ListPageStyle::label(const QString& text, const QFont& font, const QString& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);  // names and other texts from people are never markup
    setColor(label, color);
    return label;
}

void ListPageStyle::setColor(QLabel* label, const QString& color) {
    // setStyleSheet() replaces the label's whole sheet, so the transparent background is repeated
    // with each new colour.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
}

QWidget* ListPageStyle::rule(QWidget* parent) {
    auto* rule = new QFrame(parent);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(C::border));
    return rule;
}

QVBoxLayout* ListPageStyle::newRows() {
    // The container has no parent until showRows() hands it to the scroll area; until then the
    // caller is responsible for it, through the layout's parentWidget().
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("rowsContainer"));
    // Selecting by object name keeps this rule off the widgets inside the rows.
    rows->setStyleSheet(QStringLiteral("QWidget#rowsContainer { background: transparent; }"));
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void ListPageStyle::showRows(QScrollArea* area, QVBoxLayout* rows) {
    // This has to come before takeWidget(): the page is found by walking up the parents of the old
    // rows.
    Page::keepFocusFrom(area->widget());
    if (QWidget* old = area->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        // Deletion waits for the event loop, since a button in the old rows may still be handling
        // the click that led here.
        old->deleteLater();
    }
    // Filled before it is shown, so every row appears at once.
    area->setWidget(rows->parentWidget());
    rows->parentWidget()->show();
}

}  // namespace console
