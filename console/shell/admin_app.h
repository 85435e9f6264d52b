#pragma once
// The administration window: sidebar with the eight pages, server state
// display, and the Restart / Stop buttons that act on the host's server.
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QCloseEvent;
class QLabel;
class QMessageBox;
class QPushButton;
class QShowEvent;
class QVBoxLayout;

namespace console {

class NavButton;
class Page;

/// Intervals of the window's cycles (production values by default).
struct ShellTimings {
    int statusPollMs = 10000;    // regular /health check
    int devicesRefreshMs = 6000; // devices page refresh while it is active
    int afterActionMs = 1500;    // status check after Restart, forced offline after Stop
};

/// What the window needs from its surroundings; every action may be absent.
struct AdminAppOptions {
    std::function<void()> onMinimize;  // after the window was hidden by its close button
    QString openTo = QStringLiteral("rooms");
    /// Both return at once and are called on the UI thread; the host runs the
    /// restart's wait (stop, pause, start) on a worker of its own, which it joins.
    std::function<void()> restartServer;
    std::function<void()> stopServer;  // after the user confirmed it
    /// Keeps the window's size and place between runs (QSettings of the application).
    bool rememberGeometry = false;
    /// True where no tray exists: the close button minimises instead of hiding.
    bool closeMinimizes = false;
    ShellTimings timings;
    /// Builds the page of `key`; empty: the real pages.
    std::function<Page*(const QString& key, QWidget* contentArea)> makePage;
};

class AdminApp : public QMainWindow {
    Q_OBJECT
public:
    enum class ServerState { connecting, online, offline, notControlled };

    explicit AdminApp(AdminAppOptions options = {});
    ~AdminApp() override;

    /// The page keys in sidebar order.
    static const QStringList& pageKeys();

    /// Shows the window (also when hidden or minimised), raises it and focuses it.
    void showAndRaise();

    /// The page of `key` is shown alone, its button marked, and refresh() called.
    void showPage(const QString& key);
    /// showPage, then the keyboard focus goes to the page's primary control (Ctrl+1 … Ctrl+8).
    void openPageFromKeyboard(const QString& key);
    /// The open "Stop Server" confirmation, if any.
    QMessageBox* stopConfirmation() const { return m_stopBox; }
    QString activePage() const { return m_activeKey; }
    Page* page(const QString& key) const { return m_pages.value(key); }
    NavButton* navButton(const QString& key) const { return m_navButtons.value(key); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeOnScreen();
    void saveGeometryNow() const;
    void addPageShortcuts();
    void build();
    QWidget* buildSidebar();
    QWidget* buildNavigation(QWidget* parent);
    QWidget* buildLogoBlock(QWidget* parent);
    QWidget* buildServerButtons(QWidget* parent);
    QWidget* buildStatusRow(QWidget* parent);
    void pollStatus();
    void checkStatus();
    void setStatus(ServerState state);
    void restartServer();
    void stopServer();
    void confirmedStop();
    void autoRefresh();

    AdminAppOptions m_options;
    QWidget* m_contentArea = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QMap<QString, Page*> m_pages;
    QMap<QString, NavButton*> m_navButtons;
    QString m_activeKey;
    QLabel* m_statusDot = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_restartButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QMessageBox* m_stopBox = nullptr;
};

}  // namespace console
