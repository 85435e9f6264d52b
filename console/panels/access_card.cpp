/*
 * Shows one web address as selectable text and as a QR code, with buttons to copy or open it.
 * m_address is the single source for the label, the code and both buttons, so a change has to go
 * through setAddress(), which brings label and code into step. The address font follows the card's
 * width and is worked out again on each resize.
 */
#include "console/panels/access_card.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/qr_code.h"
#include "console/toolkit/widgets.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace console {

namespace {

// Size at which the symbol is first drawn; showQr() then scales it to qrSide, so this does not set
// the size on screen.
constexpr int qrModulePixels = 5;
constexpr int addressPoints = 15;
constexpr int smallestAddressPoints = 9;
constexpr int sideMargin = 18;
constexpr int qrQuietModules = 2;

QLabel* textLabel(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Plain text keeps Qt from reading markup into a title or an address.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(colour));
    return label;
}

QPushButton* smallButton(const QString& text, const QString& colour, const QString& hover, const char* textColour,
                         QWidget* parent) {
    QPushButton* button = makeButton(text, colour, hover, parent);
    button->setFont(FS());
    button->setFixedSize(70, 30);
    button->setAutoDefault(true);  // Return presses it, as Space does
    // Appended after the style from makeButton(): where selectors are equally specific the later
    // rule wins, so this text colour and padding take effect.
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral("QPushButton { color: %1; padding: 0; }"
                                         "QPushButton:focus { border: 2px solid %2; }")
                              .arg(textColour, QLatin1String(C::accent2)));
    return button;
}

}  // namespace

// Leaves the address at its full 15 points; the resize event that Qt delivers before the card is
// first shown fits it to the real width.
AccessCard::AccessCard(const QString& title, const QString& subtitle, const QString& address, QWidget* parent)
    : QFrame(parent), m_address(address) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* card = makeCard(this);
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(sideMargin, 16, sideMargin, 18);
    column->setSpacing(0);
    column->addWidget(textLabel(title, FB(), C::accent, card));
    column->addSpacing(4);
    column->addWidget(textLabel(subtitle, FS(), C::text2, card));
    column->addSpacing(8);
    m_addressLabel = textLabel(address, uiFont(addressPoints, true), C::text, card);
    m_addressLabel->setObjectName(QStringLiteral("accessAddress"));
    // Never cut: a card too narrow for the address shows it in a smaller font instead.
    m_addressLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_addressLabel);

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

    m_qr = textLabel(QString(), FS(), C::text2, card);
    m_qr->setObjectName(QStringLiteral("accessQr"));
    showQr();
    column->addWidget(m_qr, 0, Qt::AlignLeft);
    column->addStretch(1);

    connect(m_copy, &QPushButton::clicked, this, &AccessCard::copyAddress);
    connect(m_open, &QPushButton::clicked, this, &AccessCard::openAddress);
}

void AccessCard::setAddress(const QString& address) {
    // An unchanged address skips the font search and the drawing of a new QR code.
    if (address == m_address) return;
    m_address = address;
    m_addressLabel->setText(address);
    fitAddress();
    showQr();
}

void AccessCard::fitAddress() {
    // Must match the column's side margins in the constructor, hence the shared constant. A card
    // 300 wide leaves 300 - 36 - 2 = 262 pixels; max() keeps the result positive while the card is
    // still tiny.
    const int available = std::max(1, width() - 2 * sideMargin - 2);  // inside the card's border
    QFont font = uiFont(addressPoints, true);
    // Starts from the full size each time, so the text grows back when the card widens. It steps
    // down a point at a time and stops at 9 points even if the address is still too wide.
    while (font.pointSize() > smallestAddressPoints &&
           std::ceil(QFontMetricsF(font).horizontalAdvance(m_address)) > available)
        font.setPointSize(font.pointSize() - 1);
    // Setting a font triggers a new layout pass, so an equal one is not set again.
    if (font != m_addressLabel->font()) m_addressLabel->setFont(font);
}

void AccessCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitAddress();
}

// Switches the label between image and message. Each branch sets size, style and content, because
// the label may still carry those of the other branch after an address change.
void AccessCard::showQr() {
    const QImage symbol = QrCode::render(m_address, qrModulePixels, qrQuietModules);
    if (symbol.isNull()) {
        m_qr->setPixmap({});
        m_qr->setMinimumSize(0, 0);
        // Undoes the setFixedSize() of an earlier symbol, which would otherwise hold the message
        // in a square of qrSide pixels.
        m_qr->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_qr->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(C::text2));
        m_qr->setText(QStringLiteral("(QR code unavailable)"));
        return;
    }
    m_qr->setFixedSize(qrSide, qrSide);
    // A white ground keeps the code's light modules light whatever the card's colour.
    m_qr->setStyleSheet(QStringLiteral("background: #ffffff; border: none;"));
    // Nearest-neighbour scaling keeps the modules sharp for a camera.
    m_qr->setPixmap(QPixmap::fromImage(symbol.scaled(qrSide, qrSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void AccessCard::copyAddress() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    clipboard->setText(m_address);
}

void AccessCard::openAddress() const { QDesktopServices::openUrl(QUrl(m_address)); }

}  // namespace console
