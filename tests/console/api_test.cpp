// The console's request function and admin key reader against a real server.
#include "console/toolkit/admin_key.h"
#include "console/toolkit/api.h"
#include "tests/console/support/console_server.h"

#include <QApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace console;
using namespace std::chrono_literals;

namespace {

/// Runs api() and waits on the UI thread for its answer.
struct Call {
    // Kept apart from result, because an empty result is itself an answer: it means no HTTP reply
    // came back. Tests wait on this flag first and look at result afterwards.
    bool answered = false;
    ApiResult result;
};

// The callback holds its own share of the record, so an answer that arrives after the test
// function has returned still writes to live memory. The result is stored before answered is set,
// so whoever sees the flag finds the result in place.
std::shared_ptr<Call> call(QObject* receiver, const QString& method, const QString& path, ApiOptions options = {}) {
    auto c = std::make_shared<Call>();
    api(method, path, std::move(options), receiver, [c](ApiResult r) {
        c->result = std::move(r);
        c->answered = true;
    });
    return c;
}

/// A settings table of our own, the way the server stores the key.
void writeKey(const QString& path, const std::optional<std::string>& key) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)");
    // Deleting first lets a second call replace the key instead of breaking the primary key rule.
    // With no key given, the table stays but has no such row, which absentKeyIsNeverCached relies
    // on.
    db.exec("DELETE FROM settings WHERE key='admin_api_key'");
    if (key) {
        SQLite::Statement insert(db, "INSERT INTO settings(key, value) VALUES('admin_api_key', ?)");
        insert.bind(1, *key);
        insert.exec();
    }
}

/// Accepts connections and never answers, so every request to it stays in flight.
class SilentServer : public QObject {
public:
    SilentServer() {
        // No port is given, so the system picks a free one, and url() reads it back from the
        // listener.
        m_listener.listen(QHostAddress::LocalHost);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
                socket->setParent(this);
                ++m_accepted;
                if (onAccepted) onAccepted(m_accepted);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_listener.serverPort()); }
    // Receives the running total, the new connection included, so the first call gets 1. It may be
    // left empty.
    std::function<void(int accepted)> onAccepted;

private:
    QTcpServer m_listener;
    int m_accepted = 0;
};

// Passed by the parent test to a second run of this same executable, where main() looks for it.
const char* const quitProbeArgument = "--quit-with-requests-in-flight";
// Printed by the child if a callback runs at all. The parent expects empty output, so a single
// late answer fails the test.
const char* const lateAnswer = "answered";

/// The child process of quittingWithRequestsInFlightEndsCleanly: an application
/// that quits while requests wait on a server that never answers, one of them
/// still waiting for its admin key from the file.
int quitWithRequestsInFlight(int argc, char** argv) {
    QTemporaryDir dir;
    const QString database = dir.filePath("bellwick.db");
    writeKey(database, "probe-key");
    qputenv("BELLWICK_DB", database.toLocal8Bit());
    QApplication app(argc, argv);
    SilentServer silent;
    setBaseUrl(silent.url());
    const auto answered = [](ApiResult) { std::fputs(lateAnswer, stdout); };
    QObject receiver;
    constexpr int sent = 4;
    silent.onAccepted = [&](int accepted) {
        // Reaching four connections shows that the first four requests are all in flight. The
        // request sent below may connect as a fifth, which does not match and so cannot start this
        // block again.
        if (accepted != sent) return;
        // Drops the key the earlier requests may have left in the cache, so that the next request
        // has to go back to the file.
        adminKeyReader().forget();
        api("get", "/rooms", {}, &receiver, answered);  // its key is still being read
        QCoreApplication::quit();
    };
    // Requests 0 and 2 have no receiver while 1 and 3 do, so both kinds are pending at the quit.
    for (int i = 0; i < sent; ++i) api("get", "/health", {}, i % 2 ? &receiver : nullptr, answered);
    // quit() makes exec() return 0, the exit code the parent checks. The locals then go in reverse
    // order, the receiver first and the application after the silent server, while the requests
    // are still unanswered.
    return app.exec();
}

}  // namespace

// All tests share one server, started before the first and stopped after the last. The base URL is
// shared too, so tests that point it elsewhere put the saved one back for those that follow.
class ApiTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_server = std::make_unique<test::ConsoleServer>(); }
    void cleanupTestCase() { m_server.reset(); }

    void addsTheAdminKeyWhenTheCallerGaveNone() {
        QObject receiver;
        auto c = call(&receiver, "get", "/users");
        QTRY_VERIFY_WITH_TIMEOUT(c->answered, 8000);
        QVERIFY(c->result);
        QCOMPARE(c->result->status, 200);
        QVERIFY(c->result->json()->is_array());
    }

    void keepsTheCallersOwnKey() {
        QObject receiver;
        ApiOptions options;
        // Written in lower case on purpose for the check: header names ignore case, so api() must
        // recognise this as the caller's key. If it added the real key instead, the answer would
        // not be 401.
        options.headers.append(qMakePair(QByteArray("x-bw-key"), QByteArray("not-the-key")));
        auto c = call(&receiver, "get", "/users", options);
        QTRY_VERIFY_WITH_TIMEOUT(c->answered, 8000);
        QVERIFY(c->result);
        QCOMPARE(c->result->status, 401);
        QCOMPARE(c->result->detail(), QStringLiteral("Missing or invalid X-BW-Key header."));
    }

    void sendsJsonBodiesAndReturnsEveryStatus() {
        QObject receiver;
        ApiOptions options;
        options.json = json{{"name", "Op 12"}};
        auto created = call(&receiver, "post", "/rooms", options);
        QTRY_VERIFY_WITH_TIMEOUT(created->answered, 8000);
        QVERIFY(created->result);
        QCOMPARE(created->result->status, 201);
        QCOMPARE(created->result->json()->at("name").get<std::string>(), std::string("Op 12"));

        auto missing = call(&receiver, "get", "/no/such/route");
        QTRY_VERIFY_WITH_TIMEOUT(missing->answered, 8000);
        QVERIFY(missing->result);
        // An error status still fills the result. Only a request that got no HTTP reply leaves it
        // empty.
        QCOMPARE(missing->result->status, 404);
        QCOMPARE(missing->result->detail(), QStringLiteral("Not Found"));
    }

    void answersNothingWhenNoServerListens() {
        const QString saved = baseUrl();
        setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(bw::test::closed_loopback_port()));
        QObject receiver;
        auto c = call(&receiver, "get", "/health");
        QTRY_VERIFY_WITH_TIMEOUT(c->answered, 8000);
        setBaseUrl(saved);
        QVERIFY(!c->result);
    }

    void aPathWithoutItsSlashIsNotSentAndAnswersNothing() {
        QObject receiver;
        auto c = call(&receiver, "get", "health");
        QVERIFY(!c->answered);  // answered later, never inside the call
        QTRY_VERIFY_WITH_TIMEOUT(c->answered, 8000);
        QVERIFY(!c->result);
    }

    void dropsTheAnswerWhenTheReceiverIsGone() {
        auto receiver = std::make_unique<QObject>();
        auto c = call(receiver.get(), "get", "/health");
        // Destroyed before the event loop runs again, so the answer has not been delivered yet.
        receiver.reset();
        QObject other;
        // That something never happens cannot be waited for, so a second request to the same route
        // serves as the measure. Once it is answered, the first has had its time, and the extra 50
        // ms allow for a straggler.
        auto later = call(&other, "get", "/health");
        QTRY_VERIFY_WITH_TIMEOUT(later->answered, 8000);
        QTest::qWait(50);
        QVERIFY(!c->answered);
    }

    void aRequestPastItsOwnTimeLimitAnswersNothing() {
        SilentServer silent;
        const QString saved = baseUrl();
        setBaseUrl(silent.url());
        QObject receiver;
        ApiOptions options;
        options.timeoutMs = 300;
        // With a key supplied, no admin key has to be looked up, so the wait is that of the
        // request itself.
        options.headers.append(qMakePair(QByteArray("X-BW-Key"), QByteArray("any")));
        auto c = call(&receiver, "get", "/health", options);
        QTRY_VERIFY_WITH_TIMEOUT(c->answered, 3000);  // well before the usual 4 seconds
        setBaseUrl(saved);
        QVERIFY(!c->result);
    }

    void quittingWithRequestsInFlightEndsCleanly() {
        QProcess probe;
        // Run as a separate process because a crash or hang during application shutdown would
        // otherwise take the test run with it. Here a crash shows in exitStatus() and a hang runs
        // into the 20 second limit.
        probe.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(quitProbeArgument)});
        QVERIFY(probe.waitForStarted());
        QVERIFY2(probe.waitForFinished(20000), "the application did not end");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput(), QByteArray());
    }

    // A port that is missing, empty or not wholly numeric gives 8000, so "80a0" must not be read
    // as 80. An address without a scheme still yields its port.
    void basePortOfAnAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::newRow("with port") << "http://localhost:9000" << 9000;
        QTest::newRow("port and path") << "http://127.0.0.1:8123/api/x" << 8123;
        QTest::newRow("no port") << "http://localhost" << 8000;
        QTest::newRow("trailing slash, no port") << "http://localhost/" << 8000;
        QTest::newRow("empty port") << "http://localhost:" << 8000;
        QTest::newRow("not a number") << "http://localhost:80a0" << 8000;
        QTest::newRow("no scheme") << "localhost:8500" << 8500;
        QTest::newRow("empty") << "" << 8000;
    }
    void basePortOfAnAddress() {
        QFETCH(QString, url);
        QFETCH(int, port);
        QCOMPARE(basePortOf(url), port);
    }

    void keyCacheLastsThirtySeconds() {
        QTemporaryDir dir;
        const QString path = dir.filePath("bellwick.db");
        writeKey(path, "first");
        auto now = std::chrono::steady_clock::time_point{} + 1000s;
        // The reader's clock returns the test's variable by reference, so time moves only when the
        // test adds to it.
        AdminKeyReader reader([&now] { return now; }, path);
        QCOMPARE(reader.key().value_or(QString()), QStringLiteral("first"));

        writeKey(path, "second");
        // The file already says "second", so "first" can only come from the cache. At 29 s the
        // entry still holds; at 29 + 1 = 30 s it has expired, so the limit itself is outside the
        // lifetime.
        now += 29s;
        QCOMPARE(reader.key().value_or(QString()), QStringLiteral("first"));
        now += 1s;
        QCOMPARE(reader.key().value_or(QString()), QStringLiteral("second"));
    }

    void absentKeyIsNeverCached() {
        QTemporaryDir dir;
        const QString path = dir.filePath("bellwick.db");
        auto now = std::chrono::steady_clock::time_point{} + 1000s;
        // This clock never advances, so a cached "no key" would never expire and the last check
        // would fail.
        AdminKeyReader reader([&now] { return now; }, path);
        QVERIFY(!reader.key());  // no file yet
        writeKey(path, std::nullopt);
        QVERIFY(!reader.key());  // file without the key
        writeKey(path, "arrived");
        QCOMPARE(reader.key().value_or(QString()), QStringLiteral("arrived"));
    }

    void unreadableFileGivesNoKey() {
        QTemporaryDir dir;
        const QString path = dir.filePath("bellwick.db");
        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // The file exists and can be opened, but its content is no SQLite database. The second
        // reader is given a folder instead of a file. Both must end as an empty key, not as an
        // exception.
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        AdminKeyReader reader(std::chrono::steady_clock::now, path);
        QVERIFY(!reader.key());
        AdminKeyReader folder(std::chrono::steady_clock::now, dir.path());
        QVERIFY(!folder.key());
    }

    void manyWorkersShareOneCachedKey() {
        QTemporaryDir dir;
        const QString path = dir.filePath("bellwick.db");
        writeKey(path, "shared");
        AdminKeyReader reader(std::chrono::steady_clock::now, path);
        // Workers only count mismatches, because a failing QCOMPARE inside the lambda would return
        // from the lambda and not from the test. The count covers 8 × 200 = 1600 reads.
        std::atomic<int> wrong{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 8; ++i)
            workers.emplace_back([&] {
                for (int j = 0; j < 200; ++j)
                    if (reader.key().value_or(QString()) != QStringLiteral("shared")) ++wrong;
            });
        for (auto& w : workers) w.join();
        QCOMPARE(wrong.load(), 0);
    }

private:
    std::unique_ptr<test::ConsoleServer> m_server;
};

int main(int argc, char** argv) {
    // Checked before anything else, since the probe builds its own QApplication and a process may
    // hold only one at a time. Qt Test would also not know the argument.
    if (argc > 1 && std::strcmp(argv[1], quitProbeArgument) == 0) return quitWithRequestsInFlight(argc, argv);
    QApplication app(argc, argv);
    ApiTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "api_test.moc"
