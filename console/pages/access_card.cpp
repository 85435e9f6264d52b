/*
 * Shows one address as a card with a title, selectable text, Copy and Open buttons and a QR code.
 * The address is stored once in m_address, which feeds the QR code during construction and the two
 * button handlers later. It is not changed in this code after construction, so the text, the
 * symbol and the buttons agree. If no symbol can be drawn, a line of text takes its place and the
 * rest of the card works as usual.
 */
#include "console/pages/access_card.h"

#include "console/pages/qr_code.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

namespace console {

namespace {

// Both values go to QrCode::render(). They do not set the size on screen, because makeQr() scales
// the finished symbol to qrSide.
constexpr int qrModulePixels = 5;
constexpr int qrQuietModules = 2;

QLabel* textLabel(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(colour));
    return label;
}

// The new rule is appended to the sheet that makeButton() left, because setStyleSheet() replaces
// the whole sheet and would drop the button's own colours. Zero padding leaves the full 70 pixels
// of width to the caption.
QPushButton* smallButton(const QString& text, const QString& colour, const QString& hover, const char* textColour,
                         QWidget* parent) {
    QPushButton* button = makeButton(text, colour, hover, parent);
    button->setFont(FS());
    button->setFixedSize(70, 30);
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral("QPushButton { color: %1; padding: 0; }").arg(textColour));
    return button;
}

}  // namespace

// The outer layout has no margins, so the inner card fills the frame. m_address is set in the
// initialiser list because makeQr() reads it before the constructor ends.
AccessCard::AccessCard(const QString& title, const QString& subtitle, const QString& address, QWidget* parent)
    : QFrame(parent), m_address(address) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* card = makeCard(this);
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 18);
    column->setSpacing(0);
    column->addWidget(textLabel(title, FB(), C::accent, card));
    column->addSpacing(4);
    column->addWidget(textLabel(subtitle, FS(), C::text2, card));
    column->addSpacing(8);
    auto* addressLabel = textLabel(address, uiFont(15, true), C::text, card);
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(addressLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_copy = smallButton(QStringLiteral("Copy"), QString::fromLatin1(C::info), QStringLiteral("#1976D2"), "#fff", card);
    m_open = smallButton(QStringLiteral("Open"), QStringLiteral("#333333"), QStringLiteral("#444444"), C::accent, card);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_open);
    buttons->addStretch(1);
    column->addSpacing(8);
    column->addLayout(buttons);
    column->addSpacing(10);

    column->addWidget(makeQr(card), 0, Qt::AlignLeft);
    column->addStretch(1);

    connect(m_copy, &QPushButton::clicked, this, &AccessCard::copyAddress);
    connect(m_open, &QPushButton::clicked, this, &AccessCard::openAddress);
}

// Sets m_qr in both cases and returns it for the layout. The fallback label keeps its natural
// size, while a real symbol gets a fixed square of qrSide.
QLabel* AccessCard::makeQr(QWidget* parent) {
    const QImage symbol = QrCode::render(m_address, qrModulePixels, qrQuietModules);
    if (symbol.isNull()) {
        m_qr = textLabel(QStringLiteral("(QR code unavailable)"), FS(), C::text2, parent);
        return m_qr;
    }
    m_qr = new QLabel(parent);
    m_qr->setFixedSize(qrSide, qrSide);
    m_qr->setStyleSheet(QStringLiteral("background: #ffffff; border: none;"));
    // Nearest-neighbour scaling keeps the modules sharp for a camera.
    m_qr->setPixmap(QPixmap::fromImage(symbol.scaled(qrSide, qrSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    return m_qr;
}

// A missing clipboard makes the click do nothing. The old contents are cleared before the address
// is set.
void AccessCard::copyAddress() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    clipboard->setText(m_address);
}

void AccessCard::openAddress() const { QDesktopServices::openUrl(QUrl(m_address)); }

}  // namespace console
