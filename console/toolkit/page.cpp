/*
 * Builds the frame shared by the console's pages: a header row, an initially empty area for
 * subtitles, a rule between two adjustable gaps, and a body that takes the remaining height.
 * Subclasses fill these through the protected accessors. The page also handles keyboard focus:
 * focusPrimaryControl() gives it to the chosen control, and keepFocusFrom() uses that to rescue
 * the focus from widgets about to be removed.
 */
#include "console/toolkit/page.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QSpacerItem>

namespace console {

namespace {

QSpacerItem* gap(int height) { return new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed); }

}  // namespace

Page::Page(QWidget* contentArea, const QString& title) : QFrame(contentArea) {
    setObjectName(QStringLiteral("page"));
    // Without this the frame would not paint the palette's Window colour set below.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(C::bg));
    setPalette(colours);

    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(28, 26, 28, 20);
    m_outer->setSpacing(0);

    m_header = new QHBoxLayout;
    m_header->setSpacing(8);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setFont(FT());
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(C::text));
    m_header->addWidget(heading);
    m_header->addStretch(1);
    m_outer->addLayout(m_header);
    m_belowHeader = new QVBoxLayout;
    m_belowHeader->setSpacing(0);
    m_outer->addLayout(m_belowHeader);

    QFrame* line = makeRule(this);
    line->setObjectName(QStringLiteral("pageRule"));
    m_aboveRule = gap(defaultSpaceAboveRule);
    m_belowRule = gap(defaultSpaceBelowRule);
    m_outer->addItem(m_aboveRule);
    m_outer->addWidget(line);
    m_outer->addItem(m_belowRule);

    // The body fills the page even before a page has put anything in it.
    auto* bodyArea = new QWidget(this);
    bodyArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_body = new QVBoxLayout(bodyArea);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(12);
    m_outer->addWidget(bodyArea, 1);
}

void Page::focusPrimaryControl() {
    // isVisibleTo() asks whether the control would show once the page does, so this also works
    // before the page itself is visible. A hidden, disabled or deleted control leaves the focus to
    // the page.
    QWidget* target = m_primary && m_primary->isVisibleTo(this) && m_primary->isEnabled() ? m_primary.data() : this;
    target->setFocus(Qt::OtherFocusReason);
}

void Page::keepFocusFrom(QWidget* leaving) {
    if (!leaving) return;
    // The window's focus widget, also while a dialog of the page is the active window.
    const QWidget* focused = leaving->window()->focusWidget();
    // Nothing is done when the focus lies elsewhere, so rebuilding rows does not pull it away from
    // another control.
    if (!focused || (focused != leaving && !leaving->isAncestorOf(focused))) return;
    // The search starts above `leaving` and stops at the nearest page; outside any page the focus
    // stays as it is.
    for (QWidget* widget = leaving->parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto* page = qobject_cast<Page*>(widget)) {
            page->focusPrimaryControl();
            return;
        }
    }
}

void Page::addBelowHeader(QWidget* widget) {
    widget->setParent(this);
    m_belowHeader->addWidget(widget);
}

void Page::setRuleSpacing(int above, int below) {
    m_aboveRule->changeSize(0, above, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_belowRule->changeSize(0, below, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The layout caches its sizes, so changed spacers take effect only after it is invalidated.
    m_outer->invalidate();
}

}  // namespace console
