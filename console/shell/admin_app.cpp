#include "console/shell/admin_app.h"

#include "console/pages/alerts_panel.h"
#include "console/pages/backup_panel.h"
#include "console/pages/devices_panel.h"
#include "console/pages/open_dental_panel.h"
#include "console/pages/rooms_panel.h"
#include "console/pages/server_panel.h"
#include "console/pages/users_panel.h"
#include "console/pages/web_access_panel.h"
#include "console/shell/nav_button.h"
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
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <exception>
#include <thread>

namespace console {

namespace {

struct PageEntry {
    const char* key;
    const char* label;
    Page* (*make)(QWidget*);
};

template <typename T>
Page* makeOne(QWidget* contentArea) {
    return new T(contentArea);
}

// The room grid label has three blanks after its symbol; all others have two.
const PageEntry pageTable[] = {
    {"rooms", "⊞   Room Grid", &makeOne<RoomsPanel>},
    {"alerts", "🔔  Alert Types", &makeOne<AlertsPanel>},
    {"devices", "💻  Devices", &makeOne<DevicesPanel>},
    {"users", "👥  Staff Users", &makeOne<UsersPanel>},
    {"webaccess", "🌐  Web Access", &makeOne<WebAccessPanel>},
    {"opendental", "🦷  OpenDental", &makeOne<OpenDentalPanel>},
    {"maintenance", "🛠  Server", &makeOne<ServerPanel>},
    {"backup", "💾  Backup & Restore", &makeOne<BackupPanel>},
};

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
    if (logo.isNull()) return {};
    logo = logo.convertToFormat(QImage::Format_RGBA8888);
    QImage flat(logo.size(), QImage::Format_RGB32);
    flat.fill(QColor(28, 28, 28));
    QPainter painter(&flat);
    painter.drawImage(0, 0, logo);
    painter.end();
    return QPixmap::fromImage(flat.scaled(52, 52, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void setWindowIconFromAssets(QWidget* window) {
    QString icon = resourceFile("assets/server_icon.ico");
    if (!QFile::exists(icon)) icon = resourceFile("assets/logo.ico");
    if (QFile::exists(icon)) window->setWindowIcon(QIcon(icon));
}

QString statusText(AdminApp::ServerState state) {
    switch (state) {
        case AdminApp::ServerState::connecting: return QStringLiteral("  Connecting…");
        case AdminApp::ServerState::online: return QStringLiteral("  Server Running");
        case AdminApp::ServerState::offline: return QStringLiteral("  Server Offline");
        case AdminApp::ServerState::notControlled: return QStringLiteral("  Server not controlled here");
    }
    return {};
}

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

const QStringList& AdminApp::pageKeys() {
    static const QStringList keys = [] {
        QStringList list;
        for (const auto& entry : pageTable) list << QString::fromLatin1(entry.key);
        return list;
    }();
    return keys;
}

QString AdminApp::pageLabel(const QString& key) {
    for (const auto& entry : pageTable)
        if (key == QLatin1String(entry.key)) return QString::fromUtf8(entry.label);
    return {};
}

AdminApp::AdminApp(AdminAppOptions options) : m_options(std::move(options)) {
    setWindowTitle(QStringLiteral("Bellwick – Redovev Ivezud  ") + QString::fromUtf8(bw::version::full));
    resize(1180, 760);
    setMinimumSize(960, 620);
    setWindowIconFromAssets(this);
    build();
    showPage(m_options.openTo);
    pollStatus();
    autoRefresh();
}

AdminApp::~AdminApp() = default;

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

    for (const auto& entry : pageTable) {
        const QString key = QString::fromLatin1(entry.key);
        Page* page = m_options.makePage ? m_options.makePage(key, m_contentArea) : entry.make(m_contentArea);
        page->hide();
        m_contentLayout->addWidget(page);
        m_pages.insert(key, page);
    }
}

QWidget* AdminApp::buildSidebar() {
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(220);
    sidebar->setStyleSheet(QStringLiteral("QFrame#sidebar { background: %1; border: none; }").arg(C::sidebar));
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(buildLogoBlock(sidebar));
    column->addWidget(sidebarRule(sidebar, 10, 10));

    for (const auto& entry : pageTable) {
        const QString key = QString::fromLatin1(entry.key);
        QWidget* holder = nullptr;
        QHBoxLayout* holderRow = sidebarRow(holder, sidebar, 10, 2, 2);
        auto* button = new NavButton(holder, QString::fromUtf8(entry.label));
        button->setObjectName(QStringLiteral("nav_") + key);
        connect(button, &QPushButton::clicked, this, [this, key] { showPage(key); });
        holderRow->addWidget(button);
        column->addWidget(holder);
        m_navButtons.insert(key, button);
    }
    column->addStretch(1);

    column->addWidget(sidebarRule(sidebar, 4, 4));
    column->addWidget(buildServerButtons(sidebar));
    column->addWidget(buildStatusRow(sidebar));
    return sidebar;
}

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
    auto* name = new QLabel(QStringLiteral("Redovev Ivezud"), block);
    name->setFont(uiFont(12, true));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(C::accent));
    column->addWidget(name);
    column->addSpacing(1);
    auto* version = new QLabel(QStringLiteral("v%1  •  build %2")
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
        button->setMinimumWidth(0);
        button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 0 4px; }"));
        row->addWidget(button, 1);
    }
    restart->setObjectName(QStringLiteral("restartButton"));
    stop->setObjectName(QStringLiteral("stopButton"));
    connect(restart, &QPushButton::clicked, this, &AdminApp::restartServer);
    connect(stop, &QPushButton::clicked, this, &AdminApp::stopServer);
    return holder;
}

QWidget* AdminApp::buildStatusRow(QWidget* parent) {
    QWidget* holder = nullptr;
    QHBoxLayout* row = sidebarRow(holder, parent, 14, 4, 6);
    row->setSpacing(0);
    m_statusDot = new QLabel(QStringLiteral("●"), holder);
    m_statusDot->setObjectName(QStringLiteral("statusDot"));
    m_statusDot->setFont(uiFont(13));
    m_statusLabel = new QLabel(holder);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setFont(FS());
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(C::text2));
    row->addWidget(m_statusDot);
    row->addWidget(m_statusLabel, 1);
    setStatus(ServerState::connecting);
    return holder;
}

void AdminApp::showAndRaise() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    QMainWindow::show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void AdminApp::showPage(const QString& key) {
    Page* shown = m_pages.value(key);
    if (!shown) return;
    for (Page* page : std::as_const(m_pages))
        if (page != shown) page->hide();
    for (auto it = m_navButtons.cbegin(); it != m_navButtons.cend(); ++it) it.value()->setActive(it.key() == key);
    shown->show();
    m_activeKey = key;
    shown->refresh();
}

void AdminApp::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (m_options.closeMinimizes) {
        showMinimized();
    } else {
        hide();
    }
    if (m_options.onMinimize) m_options.onMinimize();
}

void AdminApp::pollStatus() {
    checkStatus();
    QTimer::singleShot(m_options.timings.statusPollMs, this, &AdminApp::pollStatus);
}

void AdminApp::checkStatus() {
    api(QStringLiteral("get"), QStringLiteral("/health"), {}, this, [this](ApiResult result) {
        setStatus(result && result->status == 200 ? ServerState::online : ServerState::offline);
    });
}

void AdminApp::setStatus(ServerState state) {
    m_state = state;
    m_statusDot->setStyleSheet(QStringLiteral("color: %1;").arg(statusColour(state)));
    m_statusLabel->setText(statusText(state));
}

void AdminApp::restartServer() {
    if (!m_options.restartServer) {
        setStatus(ServerState::notControlled);
        return;
    }
    // The host's restart blocks for the stop's wait, so it runs off the UI thread.
    std::thread([restart = m_options.restartServer] {
        try {
            restart();
        } catch (const std::exception& e) {
            bw::logging::get("console")->warn("Restart failed: {}", e.what());
        }
    }).detach();
    after(m_options.timings.afterActionMs, this, [this] { checkStatus(); });
}

void AdminApp::stopServer() {
    if (!m_options.stopServer) {
        setStatus(ServerState::notControlled);
        return;
    }
    try {
        m_options.stopServer();
    } catch (const std::exception& e) {
        bw::logging::get("console")->warn("Stop failed: {}", e.what());
        return;
    }
    after(m_options.timings.afterActionMs, this, [this] { setStatus(ServerState::offline); });
}

void AdminApp::autoRefresh() {
    if (m_activeKey == QLatin1String("devices")) m_pages.value(m_activeKey)->refresh();
    QTimer::singleShot(m_options.timings.devicesRefreshMs, this, &AdminApp::autoRefresh);
}

}  // namespace console
