/*
 * Runs a paging server inside the test process and aims the console at it through BELLWICK_DB and
 * the base URL. The server must exist first, since both the database path and the port are read
 * from it. Widget screenshots are saved separately, as PNG files.
 */
#include "tests/console/support/console_server.h"

#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace console::test {

ConsoleServer::ConsoleServer(bw::test::server_options options)
    : m_server(std::make_unique<bw::test::running_server>(std::move(options))) {
    m_database.emplace("BELLWICK_DB", databasePath().toStdString());
    setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
    adminKeyReader().forget();
}

ConsoleServer::~ConsoleServer() {
    m_server.reset();
    m_database.reset();
    adminKeyReader().forget();
}

QString ConsoleServer::databasePath() const {
    return QString::fromStdString((m_server->data_dir() / "bellwick.db").string());
}

QString saveShot(QWidget* widget, const QString& name) {
    QString dir = qEnvironmentVariable("BELLWICK_SHOTS_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(BELLWICK_TEST_BINARY_DIR "/console-shots");
    // mkpath also succeeds when the folder already exists, so repeated shots share it.
    if (!QDir().mkpath(dir)) return {};
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path) ? path : QString();
}

}  // namespace console::test
