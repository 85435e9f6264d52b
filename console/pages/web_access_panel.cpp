/*
 * Builds the page that tells staff where to open the web client: an introduction above two cards
 * side by side. The constructor reads the LAN address and base port, forms one address per card
 * and hands it over. Nothing here updates the cards afterwards.
 */
#include "console/pages/web_access_panel.h"

#include "console/pages/access_card.h"
#include "console/toolkit/api.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/lan_address.h"
#include "console/toolkit/palette.h"

#include <QBoxLayout>
#include <QLabel>

namespace console {

namespace {

constexpr int introWrapWidth = 820;
constexpr int cardGap = 20;

QLabel* introText(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Staff open Bellwick in any phone or tablet browser (Android or Apple) — "
                                            "nothing to install. The device just needs to be on the same network as "
                                            "this server."),
                             parent);
    label->setFont(FS());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(C::text2));
    label->setWordWrap(true);
    // Caps the line length on a wide window; below this width the text wraps to the space there
    // is.
    label->setMaximumWidth(introWrapWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

QString WebAccessPanel::clientAddress(const QString& lanAddress, int port) {
    return QStringLiteral("http://%1:%2/").arg(lanAddress).arg(port);
}

WebAccessPanel::WebAccessPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Web Access")) {
    // Worked out once: a new LAN address shows after the console restarts.
    const QString lan = lanIp();
    const int port = basePort();

    body()->addWidget(introText(this));
    body()->addSpacing(6);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(cardGap);
    m_full = new AccessCard(QStringLiteral("💻  Tablets & computers"), QStringLiteral("Full room-grid view"),
                            clientAddress(lan, port), this);
    // The phone layout is served one port up: with base port 8080 this card shows 8081.
    m_phone = new AccessCard(QStringLiteral("📱  Phones"), QStringLiteral("Phone-optimized list view"),
                             clientAddress(lan, port + 1), this);
    // Equal stretch factors share the width evenly between the cards.
    columns->addWidget(m_full, 1);
    columns->addWidget(m_phone, 1);
    // The stretch gives the cards the height left under the introduction.
    body()->addLayout(columns, 1);
}

}  // namespace console
