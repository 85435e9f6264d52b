#pragma once
// Shared building blocks of the console's pages.
#include <QFrame>
#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace console {

/// The card look: background C::card, corner radius 12, 1-pixel C::border border.
void styleAsCard(QFrame* frame);
/// A new frame with the card look.
QFrame* makeCard(QWidget* parent);
/// A 1-pixel-high rule in C::border that fills the width it is given.
QFrame* makeRule(QWidget* parent);
/// Adds a 1-pixel C::border rule to `layout` (20 px side margins, 6 px above and below).
void makeDivider(QWidget* parent, QBoxLayout* layout);
/// A flat button in `color` with `hoverColor` on hover, white text, font FS or FB.
QPushButton* makeButton(const QString& text, const QString& color, const QString& hoverColor,
                        QWidget* parent = nullptr);
/// A transparent label in `font` and `color` whose text is never read as markup
/// (it may come from the server or from screens).
QLabel* makePlainLabel(const QString& text, const QFont& font, const QString& color, QWidget* parent);

}  // namespace console
