#include "console/toolkit/page.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QBoxLayout>
#include <QLabel>

namespace console {

Page::Page(QWidget* contentArea, const QString& title) : QFrame(contentArea) {
    setObjectName(QStringLiteral("page"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(C::bg));
    setPalette(colours);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 26, 28, 20);
    outer->setSpacing(0);

    m_header = new QHBoxLayout;
    m_header->setSpacing(8);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setFont(FT());
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(C::text));
    m_header->addWidget(heading);
    m_header->addStretch(1);
    outer->addLayout(m_header);

    auto* rule = new QFrame(this);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(C::border));
    outer->addSpacing(12);
    outer->addWidget(rule);
    outer->addSpacing(16);

    // The body fills the page even before a page has put anything in it.
    auto* bodyArea = new QWidget(this);
    bodyArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_body = new QVBoxLayout(bodyArea);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(12);
    outer->addWidget(bodyArea, 1);
}

}  // namespace console
