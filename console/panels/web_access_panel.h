#pragma once
// "Web Access": the two addresses of the web client (full layout on the base
// port, phone layout on base port + 1) with Copy, Open and a QR code each.
// The addresses are worked out again each time the page is shown.
#include "console/toolkit/page.h"

#include <QStringList>

#include <functional>

class QLabel;

namespace console {

class AccessCard;

class WebAccessPanel : public Page {
    Q_OBJECT
public:
    /// This PC's IPv4 addresses, the one tablets most likely reach first; the
    /// cards show the first that is not 127.0.0.1.
    using AddressSource = std::function<QStringList()>;

    explicit WebAccessPanel(QWidget* contentArea);

    /// Works the addresses out again; called each time the page is shown.
    void refresh() override;

    /// Where the addresses come from (lanAddresses() unless a test sets its own); shows them at once.
    void setAddressSource(AddressSource source);

    /// "http://" + LAN address + ":" + port + "/".
    static QString clientAddress(const QString& lanAddress, int port);
    /// The address of the route out first, then the other IPv4 addresses of
    /// the network interfaces that are up; "127.0.0.1" alone when there is none.
    static QStringList lanAddresses();

    AccessCard* fullClientCard() const { return m_full; }
    AccessCard* phoneClientCard() const { return m_phone; }
    /// The amber line shown when 127.0.0.1 is the only address, which no tablet reaches.
    QLabel* noNetworkLine() const { return m_noNetwork; }

private:
    AddressSource m_addresses;
    AccessCard* m_full = nullptr;
    AccessCard* m_phone = nullptr;
    QLabel* m_noNetwork = nullptr;
};

}  // namespace console
