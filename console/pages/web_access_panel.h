#pragma once
// "Web Access": the two addresses of the web client (full layout on the base
// port, phone layout on base port + 1) with Copy, Open and a QR code each.
#include "console/toolkit/page.h"

namespace console {

class AccessCard;

class WebAccessPanel : public Page {
    Q_OBJECT
public:
    explicit WebAccessPanel(QWidget* contentArea);

    /// "http://" + LAN address + ":" + port + "/".
    static QString clientAddress(const QString& lanAddress, int port);

    AccessCard* fullClientCard() const { return m_full; }
    AccessCard* phoneClientCard() const { return m_phone; }

private:
    AccessCard* m_full = nullptr;
    AccessCard* m_phone = nullptr;
};

}  // namespace console
