#include "console/panels/web_access_panel.h"

#include "console/panels/access_card.h"
#include "console/toolkit/api.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/lan_address.h"
#include "console/toolkit/palette.h"

#include <QBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>

namespace console {

namespace {

constexpr int introWrapWidth = 820;
constexpr int cardGap = 20;
// Doubles as the mark for "no network address": lanAddresses() and refresh() both compare against
// it.
const QString loopback = QStringLiteral("127.0.0.1");

QLabel* introText(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Staff open Bellwick in any phone or tablet browser (Android or Apple) — "
                                            "nothing to install. The device just needs to be on the same network as "
                                            "this server."),
                             parent);
    label->setFont(FS());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(C::text2));
    label->setWordWrap(true);
    label->setMaximumWidth(introWrapWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Built once and kept; refresh() only shows or hides it.
QLabel* noNetworkText(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("No network found — connect this PC to the practice network"), parent);
    label->setObjectName(QStringLiteral("noNetworkLine"));
    label->setFont(FB());
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(C::warning));
    label->setContentsMargins(0, 6, 0, 0);
    return label;
}

/// The IPv4 addresses of the interfaces that are up, running and not loopback.
QStringList interfaceAddresses() {
    QStringList found;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Link-local addresses are ones a device gives itself when it gets none from the
            // network, so they are left out along with IPv6 and loopback.
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                found.append(ip.toString());
        }
    }
    return found;
}

}  // namespace

QString WebAccessPanel::clientAddress(const QString& lanAddress, int port) {
    return QStringLiteral("http://%1:%2/").arg(lanAddress).arg(port);
}

// The order matters, because refresh() takes the first usable entry. With A as the routed address
// and interfaces holding B and A, the result is A, B: the routed one leads and is not repeated.
QStringList WebAccessPanel::lanAddresses() {
    // The route probe finds no address on a practice network without a way
    // to the Internet; the interfaces' own addresses still reach tablets there.
    QStringList addresses;
    if (const QString routed = lanIp(); routed != loopback) addresses.append(routed);
    for (const QString& address : interfaceAddresses())
        if (!addresses.contains(address)) addresses.append(address);
    // Keeps the list from being empty, so a caller can rely on at least one entry.
    if (addresses.isEmpty()) addresses.append(loopback);
    return addresses;
}

WebAccessPanel::WebAccessPanel(QWidget* contentArea)
    : Page(contentArea, QStringLiteral("Web Access")), m_addresses(&WebAccessPanel::lanAddresses) {
    body()->addWidget(introText(this));
    m_noNetwork = noNetworkText(this);
    body()->addWidget(m_noNetwork);
    body()->addSpacing(6);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(cardGap);
    m_full = new AccessCard(QStringLiteral("💻  Tablets & computers"), QStringLiteral("Full room-grid view"), {}, this);
    m_phone = new AccessCard(QStringLiteral("📱  Phones"), QStringLiteral("Phone-optimized list view"), {}, this);
    columns->addWidget(m_full, 1);
    columns->addWidget(m_phone, 1);
    body()->addLayout(columns, 1);
    // Has to come last: refresh() writes to both cards and to the warning line, which must exist
    // by then.
    refresh();
}

// The source is called at once and again on each refresh, so it must hold a callable function; an
// empty std::function throws when called.
void WebAccessPanel::setAddressSource(AddressSource source) {
    m_addresses = std::move(source);
    refresh();
}

void WebAccessPanel::refresh() {
    QString lan = loopback;
    for (const QString& address : m_addresses())
        if (address != loopback) {
            lan = address;
            break;
        }
    const int port = basePort();
    m_full->setAddress(clientAddress(lan, port));
    // The phone layout is served one port higher: with base port 8000 the cards show 8000 and
    // 8001.
    m_phone->setAddress(clientAddress(lan, port + 1));
    m_noNetwork->setVisible(lan == loopback);
}

}  // namespace console
