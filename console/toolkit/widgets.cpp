/*
 * Builds the frames, rules, buttons and labels that share the palette C, each with a style sheet
 * set on the widget itself. Ownership follows Qt's parent tree, so whoever passes a parent need
 * not delete the result.
 */
#include "console/toolkit/widgets.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace console {

// The selector asks for the bwRole property, so frames and labels inside the card do not inherit
// its border; QLabel is a QFrame too and a bare QFrame rule would reach it. The property is set
// first so that the rule matches as soon as the sheet is applied.
void styleAsCard(QFrame* frame) {
    frame->setProperty("bwRole", QStringLiteral("card"));
    frame->setStyleSheet(QStringLiteral("QFrame[bwRole=\"card\"] { background: %1; border: 1px solid %2;"
                                        " border-radius: 12px; }")
                             .arg(C::card, C::border));
}

QFrame* makeCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    styleAsCard(card);
    return card;
}

QFrame* makeRule(QWidget* parent) {
    auto* rule = new QFrame(parent);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(C::border));
    return rule;
}

// A rule has no margins of its own, so a holder widget carries them: 6 + 1 + 6 gives a row 13
// pixels high.
void makeDivider(QWidget* parent, QBoxLayout* layout) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(20, 6, 20, 6);
    row->addWidget(makeRule(holder));
    if (layout) layout->addWidget(holder);
}

QPushButton* makeButton(const QString& text, const QString& color, const QString& hoverColor, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(FB());
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(34);
    // The state rules weigh the same, so the later one wins: pressed must follow hover. Its top
    // padding of 7 instead of 6 nudges the text down.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #fff; border: none; border-radius: 8px;"
                                         " padding: 6px 16px; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:pressed { background: %2; padding-top: 7px; }"
                                         "QPushButton:disabled { background: %3; color: %4; }")
                              .arg(color, hoverColor, C::hover, C::text2));
    return button;
}

QLabel* makePlainLabel(const QString& text, const QFont& font, const QString& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like tags.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color));
    return label;
}

}  // namespace console
