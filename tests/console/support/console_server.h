#pragma once
// What every console test needs: a real paging server in the process that the
// console's api() talks to, and screenshots of widgets for people to look at.
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace console::test {

/// Starts a paging server on an ephemeral loopback port, points BELLWICK_DB at
/// its database and baseUrl() at its port, and forgets any cached admin key.
class ConsoleServer {
public:
    explicit ConsoleServer(bw::test::server_options options = {});
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    bw::test::running_server& server() { return *m_server; }
    std::uint16_t port() const { return m_server->port(); }
    QString adminKey() { return QString::fromStdString(m_server->admin_key()); }
    QString databasePath() const;

private:
    std::unique_ptr<bw::test::running_server> m_server;
    std::optional<bw::test::scoped_env> m_database;
};

/// Writes `<BELLWICK_SHOTS_DIR>/<name>.png` (build/console-shots when unset) from
/// QWidget::grab; returns the file's path, empty when it could not be written.
QString saveShot(QWidget* widget, const QString& name);

}  // namespace console::test
