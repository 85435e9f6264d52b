/*
 * Builds the console's main window: a sidebar with navigation, server buttons and a status row,
 * beside an area that shows one page at a time. One table drives page creation, navigation buttons
 * and Ctrl+number shortcuts, so its order sets all three. All pages are made at startup and kept;
 * switching hides one, shows another and refreshes it. Two repeating timers poll the server's
 * health and reload the devices page while it is open. Restarting and stopping are done by
 * functions passed in the options, and closing the window only minimizes or hides it.
 */
#include "console/shell/admin_app.h"

#include "console/panels/alerts_panel.h"
#include "console/panels/backup_panel.h"
#include "console/panels/devices_panel.h"
#include "console/panels/open_dental_panel.h"
#include "console/panels/rooms_panel.h"
#include "console/panels/server_panel.h"
#include "console/panels/users_panel.h"
#include "console/panels/web_access_panel.h"
#include "console/shell/nav_button.h"
#include "console/shell/window_fit.h"
#include "console/toolkit/api.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/ui_thread.h"
#include "console/toolkit/widgets.h"
#include "server/config/logging.h"
#include "server/config/paths.h"
#include "server/config/version.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>

#include <exception>

namespace console {

namespace {

// The key ties an entry to its page, its navigation button and AdminAppOptions::openTo, so it must
// be unique; a second entry with the same key would replace the first in the maps.
struct PageEntry {
    const char* key;
    const char* label;
    const char* spokenName;  // the label without its symbol, for screen readers
    Page* (*make)(QWidget*);
};

// C++ gives no pointer to a constructor, so this wraps each one in a plain function the table can
// point to.
template <typename T>
Page* makeOne(QWidget* contentArea) {
    return new T(contentArea);
}

// The room grid label has three blanks after its symbol; all others have two.
const PageEntry pageTable[] = {
    {"rooms", "⊞   Room Grid", "Room Grid", &makeOne<RoomsPanel>},
    {"alerts", "🔔  Alert Types", "Alert Types", &makeOne<AlertsPanel>},
    {"devices", "💻  Devices", "Devices", &makeOne<DevicesPanel>},
    {"users", "👥  Staff Users", "Staff Users", &makeOne<UsersPanel>},
    {"webaccess", "🌐  Web Access", "Web Access", &makeOne<WebAccessPanel>},
    {"opendental", "🦷  OpenDental", "OpenDental", &makeOne<OpenDentalPanel>},
    {"maintenance", "🛠  Server", "Server", &makeOne<ServerPanel>},
    {"backup", "💾  Backup & Restore", "Backup & Restore", &makeOne<BackupPanel>},
};

// Where the window's place is kept in QSettings; under another key, places already saved would no
// longer be found.
const QString geometryKey = QStringLiteral("window/geometry");
const QString maximizedKey = QStringLiteral("window/maximized");

// Qt guesses the format of a label's text by default; fixing it to plain text shows any markup
// characters as they are.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString resourceFile(const char* relative) {
    return QString::fromStdString(bw::config::resource_path(relative).string());
}

/// A sidebar row: a plain widget whose one row has `side` pixels of margin
/// left and right, `top` above and `bottom` below.
QHBoxLayout* sidebarRow(QWidget*& holder, QWidget* parent, int side, int top, int bottom) {
    holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(side, top, side, bottom);
    return row;
}

/// A 1-pixel rule 14 pixels from the sidebar's sides.
QWidget* sidebarRule(QWidget* parent, int above, int below) {
    QWidget* holder = nullptr;
    QHBoxLayout* row = sidebarRow(holder, parent, 14, above, below);
    row->addWidget(makeRule(holder));
    return holder;
}

/// The logo flattened onto the sidebar's dark square, so its edges blend in.
QPixmap flattenedLogo(const QString& path) {
    QImage logo(path);
    // A missing or unreadable file gives a null pixmap, and buildLogoBlock() then leaves the image
    // out.
    if (logo.isNull()) return {};
    logo = logo.convertToFormat(QImage::Format_RGBA8888);
    // This format has no transparency, so see-through pixels end up as a blend with the fill
    // colour.
    QImage flat(logo.size(), QImage::Format_RGB32);
    flat.fill(QColor(28, 28, 28));
    QPainter painter(&flat);
    painter.drawImage(0, 0, logo);
    // Painting must be finished before the image is read for scaling.
    painter.end();
    // The longer side becomes 52 pixels and the other follows: 200 by 100 turns into 52 by 26.
    return QPixmap::fromImage(flat.scaled(52, 52, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Tries the server icon, then the logo; with neither file the window keeps the icon it has.
void setWindowIconFromAssets(QWidget* window) {
    QString icon = resourceFile("assets/server_icon.ico");
    if (!QFile::exists(icon)) icon = resourceFile("assets/logo.ico");
    if (QFile::exists(icon)) window->setWindowIcon(QIcon(icon));
}

// The two leading blanks set the text off from the dot, as the status row has no spacing of its
// own; setStatus() trims them for the spoken name.
QString statusText(AdminApp::ServerState state) {
    switch (state) {
        case AdminApp::ServerState::connecting: return QStringLiteral("  Connecting…");
        case AdminApp::ServerState::online: return QStringLiteral("  Server Running");
        case AdminApp::ServerState::offline: return QStringLiteral("  Server Offline");
        case AdminApp::ServerState::notControlled: return QStringLiteral("  Server not controlled here");
    }
    return {};
}

// Connecting has the same colour as online, so the dot does not look like a failure before the
// first answer.
const char* statusColour(AdminApp::ServerState state) {
    switch (state) {
        case AdminApp::ServerState::connecting:
        case AdminApp::ServerState::online: return C::success;
        case AdminApp::ServerState::offline: return C::danger;
        case AdminApp::ServerState::notControlled: return C::warning;
    }
    return C::danger;
}

}  // namespace

// Collected from the table on the first call and kept, in the order of the navigation.
const QStringList& AdminApp::pageKeys() {
    static const QStringList keys = [] {
        QStringList list;
        for (const auto& entry : pageTable) list << QString::fromLatin1(entry.key);
        return list;
    }();
    return keys;
}

// The order counts: showPage() needs the pages and buttons that build() makes, and autoRefresh()
// reads the active key that showPage() sets. If openTo matches no page, none is shown until one is
// chosen.
AdminApp::AdminApp(AdminAppOptions options) : m_options(std::move(options)) {
    setWindowTitle(QStringLiteral("Bellwick – Redovev Ivezud  ") + QString::fromUtf8(bw::version::full));
    placeOnScreen();
    setWindowIconFromAssets(this);
    build();
    addPageShortcuts();
    showPage(m_options.openTo);
    pollStatus();
    autoRefresh();
}

// Covers an exit without a close event; the window's own geometry is still readable here, because
// the base class is destroyed afterwards.
AdminApp::~AdminApp() { saveGeometryNow(); }

// Restores the remembered place, or picks a first one, and fits it to the screen. A missing
// setting reads as an invalid rectangle, which counts as nothing remembered.
void AdminApp::placeOnScreen() {
    QRect wanted;
    bool maximized = false;
    if (m_options.rememberGeometry) {
        const QSettings settings;
        wanted = settings.value(geometryKey).toRect();
        maximized = settings.value(maximizedKey, false).toBool();
    }
    // The screen the remembered place is on, else the one the window opens on.
    const QScreen* screen = wanted.isValid() ? QGuiApplication::screenAt(wanted.center()) : nullptr;
    // Reached when nothing is remembered, or when the middle of the remembered place lies on no
    // screen, for example after a monitor was unplugged.
    if (!screen) screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), WindowFit::usualSize + WindowFit::frameAllowance);
    setMinimumSize(WindowFit::minimumFor(available));
    setGeometry(wanted.isValid() ? WindowFit::clamped(wanted, available) : WindowFit::initialFor(available));
    // Set on top of the normal geometry, so leaving the maximized state returns to the place set
    // just above.
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void AdminApp::saveGeometryNow() const {
    if (!m_options.rememberGeometry) return;
    QSettings settings;
    const bool maximized = isMaximized();
    // A maximized window saves the size it would return to, not the full screen; otherwise leaving
    // the maximized state after the next start would change nothing visible.
    settings.setValue(geometryKey, maximized ? normalGeometry() : geometry());
    settings.setValue(maximizedKey, maximized);
}

// Counts through the table from 1, as buildNavigation() does for its tooltips, so the shown
// shortcut is the real one.
void AdminApp::addPageShortcuts() {
    int number = 1;
    for (const auto& entry : pageTable) {
        const QString key = QString::fromLatin1(entry.key);
        // Adding the number to Key_0 gives the digit keys: 1 makes Ctrl+1, 8 makes Ctrl+8. This
        // holds up to 9; a tenth entry would land on a key that is no digit.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + number++)), this);
        connect(shortcut, &QShortcut::activated, this, [this, key] { openPageFromKeyboard(key); });
    }
}

void AdminApp::build() {
    auto* central = new QWidget(this);
    central->setAutoFillBackground(true);
    QPalette colours = central->palette();
    colours.setColor(QPalette::Window, QColor(C::bg));
    central->setPalette(colours);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());

    m_contentArea = new QWidget(central);
    m_contentArea->setObjectName(QStringLiteral("contentArea"));
    m_contentLayout = new QVBoxLayout(m_contentArea);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    row->addWidget(m_contentArea, 1);
    setCentralWidget(central);

    // Every page is made now and kept for the life of the window, so what a page holds survives
    // switching away and back.
    for (const auto& entry : pageTable) {
        const QString key = QString::fromLatin1(entry.key);
        // A makePage function in the options replaces the table's own constructors for all keys.
        Page* page = m_options.makePage ? m_options.makePage(key, m_contentArea) : entry.make(m_contentArea);
        // Hidden before it joins the layout, so that no page takes up room until showPage() picks
        // it.
        page->hide();
        m_contentLayout->addWidget(page);
        m_pages.insert(key, page);
    }
}

// Only the navigation part takes the spare height. The rule, the buttons and the status row sit
// outside the scroll area.
QWidget* AdminApp::buildSidebar() {
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(220);
    sidebar->setStyleSheet(QStringLiteral("QFrame#sidebar { background: %1; border: none; }").arg(C::sidebar));
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Where the window is short, the navigation scrolls; Restart / Stop and the
    // status row below it always stay in view.
    auto* scroll = new QScrollArea(sidebar);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps Tab from stopping on the scroll area itself; the buttons inside can still be reached.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setMinimumHeight(0);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#sidebarScroll { background: transparent; border: none; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(buildNavigation(scroll));
    column->addWidget(scroll, 1);

    column->addWidget(sidebarRule(sidebar, 4, 4));
    column->addWidget(buildServerButtons(sidebar));
    column->addWidget(buildStatusRow(sidebar));
    return sidebar;
}

// Makes one button for each table entry, each in a holder that supplies the side margins, and
// files it by key so showPage() can mark the active one.
QWidget* AdminApp::buildNavigation(QWidget* parent) {
    auto* navigation = new QWidget(parent);
    navigation->setObjectName(QStringLiteral("navigation"));
    navigation->setStyleSheet(QStringLiteral("QWidget#navigation { background: transparent; }"));
    auto* column = new QVBoxLayout(navigation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildLogoBlock(navigation));
    column->addWidget(sidebarRule(navigation, 10, 10));

    int number = 1;
    for (const auto& entry : pageTable) {
        const QString key = QString::fromLatin1(entry.key);
        QWidget* holder = nullptr;
        QHBoxLayout* holderRow = sidebarRow(holder, navigation, 10, 2, 2);
        auto* button = new NavButton(holder, QString::fromUtf8(entry.label));
        button->setObjectName(QStringLiteral("nav_") + key);
        // Without this a screen reader would read out the symbol at the start of the label.
        button->setAccessibleName(QString::fromUtf8(entry.spokenName));
        button->setToolTip(QStringLiteral("%1  (Ctrl+%2)").arg(QString::fromUtf8(entry.spokenName)).arg(number++));
        // The key is copied into the handler, since the loop variable is gone when the button is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, key] { showPage(key); });
        holderRow->addWidget(button);
        column->addWidget(holder);
        m_navButtons.insert(key, button);
    }
    column->addStretch(1);
    return navigation;
}

// The version and build number come from bw::version, the same place as the window title.
QWidget* AdminApp::buildLogoBlock(QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(16, 22, 16, 6);
    column->setSpacing(0);

    const QPixmap logo = flattenedLogo(resourceFile("assets/logo.png"));
    if (!logo.isNull()) {
        auto* image = new QLabel(block);
        image->setObjectName(QStringLiteral("logo"));
        image->setPixmap(logo);
        image->setFixedSize(52, 52);
        column->addWidget(image);
        column->addSpacing(4);
    }
    auto* name = plainLabel(QStringLiteral("Redovev Ivezud"), block);
    name->setFont(uiFont(12, true));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(C::accent));
    column->addWidget(name);
    column->addSpacing(1);
    auto* version = plainLabel(QStringLiteral("v%1  •  build %2")
                                   .arg(QString::fromUtf8(bw::version::number))
                                   .arg(bw::version::build),
                               block);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setFont(uiFont(9));
    version->setStyleSheet(QStringLiteral("color: %1;").arg(C::text2));
    column->addWidget(version);
    return block;
}

QWidget* AdminApp::buildServerButtons(QWidget* parent) {
    QWidget* holder = nullptr;
    QHBoxLayout* row = sidebarRow(holder, parent, 14, 4, 4);
    row->setSpacing(6);
    auto* restart = makeButton(QStringLiteral("⟳ Restart"), QStringLiteral("#1E6B3A"), QStringLiteral("#145229"), holder);
    auto* stop = makeButton(QStringLiteral("■ Stop"), C::danger, QStringLiteral("#B71C1C"), holder);
    for (auto* button : {restart, stop}) {
        button->setFont(FS());
        button->setFixedHeight(34);
        // With no minimum width and equal stretch the buttons share the row: 220 pixels less two
        // margins of 14 and a gap of 6 leaves 93 for each.
        button->setMinimumWidth(0);
        // Appended after the button's existing style, so its colours stay and only the padding is
        // overridden.
        button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 0 4px; }"));
        row->addWidget(button, 1);
    }
    restart->setObjectName(QStringLiteral("restartButton"));
    stop->setObjectName(QStringLiteral("stopButton"));
    restart->setAccessibleName(QStringLiteral("Restart server"));
    stop->setAccessibleName(QStringLiteral("Stop server"));
    // Reachable with Tab, never taken by a click or left behind by a page's rebuild.
    restart->setFocusPolicy(Qt::TabFocus);
    stop->setFocusPolicy(Qt::TabFocus);
    m_restartButton = restart;
    m_stopButton = stop;
    connect(restart, &QPushButton::clicked, this, &AdminApp::restartServer);
    connect(stop, &QPushButton::clicked, this, &AdminApp::stopServer);
    return holder;
}

// Both labels are created before setStatus(), which writes to them straight away; the row reads
// "Connecting…" until the first health answer.
QWidget* AdminApp::buildStatusRow(QWidget* parent) {
    QWidget* holder = nullptr;
    QHBoxLayout* row = sidebarRow(holder, parent, 14, 4, 6);
    row->setSpacing(0);
    m_statusDot = plainLabel(QStringLiteral("●"), holder);
    m_statusDot->setObjectName(QStringLiteral("statusDot"));
    m_statusDot->setFont(uiFont(13));
    m_statusLabel = plainLabel(QString(), holder);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setFont(FS());
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(C::text2));
    row->addWidget(m_statusDot);
    row->addWidget(m_statusLabel, 1);
    setStatus(ServerState::connecting);
    return holder;
}

void AdminApp::showAndRaise() {
    // Clears only the minimized flag, so a window that was maximized before comes back maximized.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    QMainWindow::show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

// Switches the visible page; a key with no page is ignored and the current one stays. Also run
// when the page is already open, in which case it just refreshes it.
void AdminApp::showPage(const QString& key) {
    Page* shown = m_pages.value(key);
    if (!shown) return;
    // Focus inside the page being hidden would fall to the window's next control.
    const QWidget* focused = focusWidget();
    // Has to be worked out before any page is hidden, because hiding moves the focus. Focus in the
    // sidebar, or already inside the page to be shown, is left where it is.
    const bool focusOnAPage = focused && m_contentArea->isAncestorOf(focused) && !shown->isAncestorOf(focused);
    // The old page goes before the new one appears, so the layout never has to make room for both.
    for (Page* page : std::as_const(m_pages))
        if (page != shown) page->hide();
    for (auto it = m_navButtons.cbegin(); it != m_navButtons.cend(); ++it) it.value()->setActive(it.key() == key);
    shown->show();
    if (focusOnAPage) shown->focusPrimaryControl();
    // Set before the refresh and only for a page that exists; autoRefresh() and showEvent() rely
    // on it.
    m_activeKey = key;
    shown->refresh();
}

// Always moves the focus into the page, unlike a click on a navigation button, where it moves only
// if it was inside another page.
void AdminApp::openPageFromKeyboard(const QString& key) {
    showPage(key);
    if (Page* page = m_pages.value(key)) page->focusPrimaryControl();
}

void AdminApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The first control in the window's focus chain is Restart: on activation
    // without a focus widget the keyboard focus would land there.
    const QWidget* focused = focusWidget();
    // Focus on any other control is the user's own choice and is kept when the window is shown
    // again.
    if (!focused || focused == m_restartButton || focused == m_stopButton)
        if (Page* page = m_pages.value(m_activeKey)) page->focusPrimaryControl();
}

// The event is refused, so closing does not end the program. The place is saved before the window
// changes state, and onMinimize is called whether it was minimized or hidden.
void AdminApp::closeEvent(QCloseEvent* event) {
    event->ignore();
    saveGeometryNow();
    if (m_options.closeMinimizes) {
        showMinimized();
    } else {
        hide();
    }
    if (m_options.onMinimize) m_options.onMinimize();
}

// Checks at once, then calls itself again after statusPollMs. The next round does not wait for the
// answer, and the timer is tied to this window, so it ends with it.
void AdminApp::pollStatus() {
    checkStatus();
    QTimer::singleShot(m_options.timings.statusPollMs, this, &AdminApp::pollStatus);
}

// Only status 200 counts as running; no answer and any other status both show the server as
// offline.
void AdminApp::checkStatus() {
    api(QStringLiteral("get"), QStringLiteral("/health"), {}, this, [this](ApiResult result) {
        setStatus(result && result->status == 200 ? ServerState::online : ServerState::offline);
    });
}

// The dot's meaning lies in its colour alone, so the state is also given as its accessible name.
void AdminApp::setStatus(ServerState state) {
    m_statusDot->setStyleSheet(QStringLiteral("color: %1;").arg(statusColour(state)));
    m_statusDot->setAccessibleName(statusText(state).trimmed());
    m_statusLabel->setText(statusText(state));
}

// With no restart function in the options the status row says so, and nothing is attempted.
void AdminApp::restartServer() {
    if (!m_options.restartServer) {
        setStatus(ServerState::notControlled);
        return;
    }
    // A failure is logged and kept from leaving the slot. The check below runs either way and
    // shows what state the server is really in.
    try {
        m_options.restartServer();
    } catch (const std::exception& e) {
        bw::logging::get("console")->warn("Restart failed: {}", e.what());
    }
    after(m_options.timings.afterActionMs, this, [this] { checkStatus(); });
}

// Only opens the question and returns; the stop itself runs from the box's finished signal.
// Without a stop function there is nothing to confirm, so the box is not opened.
void AdminApp::stopServer() {
    if (!m_options.stopServer) {
        setStatus(ServerState::notControlled);
        return;
    }
    if (m_stopBox) return;  // already asking
    m_stopBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("Stop Server"),
                                QStringLiteral("Stop the paging server?"), QMessageBox::NoButton, this);
    m_stopBox->setObjectName(QStringLiteral("stopConfirmation"));
    m_stopBox->setTextFormat(Qt::PlainText);
    m_stopBox->setInformativeText(QStringLiteral("Tablets stop receiving pages until you press Restart."));
    QPushButton* stop = m_stopBox->addButton(QStringLiteral("Stop Server"), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("confirmStop"));
    QPushButton* cancel = m_stopBox->addButton(QMessageBox::Cancel);
    // Return and Escape on the open box both keep the server running.
    m_stopBox->setDefaultButton(cancel);
    m_stopBox->setEscapeButton(cancel);
    // The box deletes itself once closed, so each question gets a new one.
    m_stopBox->setAttribute(Qt::WA_DeleteOnClose);
    // Runs before the box is deleted, while its clicked button can still be read. The pointer is
    // cleared before the stop, so a later press of Stop can ask again.
    connect(m_stopBox, &QMessageBox::finished, this, [this, stop] {
        const bool confirmed = m_stopBox->clickedButton() == stop;
        m_stopBox = nullptr;
        if (confirmed) confirmedStop();
    });
    m_stopBox->open();
}

// Reached only from the confirmation, which opens only when a stop function is set. A failed stop
// is logged and leaves the status as it was, unlike a failed restart, which is still followed by a
// check.
void AdminApp::confirmedStop() {
    try {
        m_options.stopServer();
    } catch (const std::exception& e) {
        bw::logging::get("console")->warn("Stop failed: {}", e.what());
        return;
    }
    // Shows offline without asking the server; the next poll replaces this with what /health
    // reports.
    after(m_options.timings.afterActionMs, this, [this] { setStatus(ServerState::offline); });
}

// The timer runs whichever page is open, but only the devices page is reloaded; the others load
// when shown. The lookup finds a page because the active key is set only for one that exists.
void AdminApp::autoRefresh() {
    if (m_activeKey == QLatin1String("devices")) m_pages.value(m_activeKey)->refresh();
    QTimer::singleShot(m_options.timings.devicesRefreshMs, this, &AdminApp::autoRefresh);
}

}  // namespace console
