#pragma once
// One address of the web client on the Web Access page: title, subtitle, the
// address, Copy and Open, and its QR code.
#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace console {

class AccessCard : public QFrame {
    Q_OBJECT
public:
    AccessCard(const QString& title, const QString& subtitle, const QString& address, QWidget* parent);

    const QString& address() const { return m_address; }
    /// Shows `address` instead, with its QR code.
    void setAddress(const QString& address);
    /// The QR code label (an image, or the "(QR code unavailable)" text).
    QLabel* qrLabel() const { return m_qr; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* openButton() const { return m_open; }

    static constexpr int qrSide = 190;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitAddress();
    void copyAddress() const;
    void openAddress() const;
    void showQr();

    QString m_address;
    QLabel* m_addressLabel = nullptr;
    QLabel* m_qr = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_open = nullptr;
};

}  // namespace console
