/*
 * Turns the form's texts into JSON request bodies. The constructor is private, so a body is made
 * through fromForm(), which lets only a port from 1 to 65535 through. configuration() and test()
 * then read the same stored fields.
 */
#include "console/panels/od_bridge_body.h"

#include <QRegularExpression>

namespace console {

namespace {

// Text of spaces alone counts as empty: "  " as host becomes "localhost".
QString trimmedOr(const QString& text, const QString& fallback) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

std::string utf8(const QString& text) { return text.toStdString(); }

// An absent password becomes JSON null, an empty one becomes "". The two must stay distinct, as an
// empty string is a password to set.
nlohmann::ordered_json passwordValue(const std::optional<QString>& password) {
    if (!password) return nullptr;
    return utf8(*password);
}

}  // namespace

std::optional<int> OdBridgeBody::parsePort(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return defaultPort;
    // Digits only, since toInt() by itself would also take a sign, as in "+3306".
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(trimmed).hasMatch()) return std::nullopt;
    bool ok = false;
    const int port = trimmed.toInt(&ok);
    // A number too long for an int passes the pattern but leaves ok false.
    if (!ok || port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::optional<OdBridgeBody> OdBridgeBody::fromForm(const OdFormFields& fields) {
    const auto port = parsePort(fields.port);
    if (!port) return std::nullopt;
    return OdBridgeBody(fields, *port);
}

// The password is the one text that is not trimmed, as spaces may belong to it.
OdBridgeBody::OdBridgeBody(const OdFormFields& fields, int port)
    : m_host(trimmedOr(fields.host, QStringLiteral("localhost"))),
      m_port(port),
      m_user(trimmedOr(fields.user, QStringLiteral("root"))),
      m_password(fields.password),
      m_database(trimmedOr(fields.database, QStringLiteral("opendental"))) {}

nlohmann::ordered_json OdBridgeBody::configuration(bool enabled) const {
    return {{"host", utf8(m_host)},
            {"port", m_port},
            {"user", utf8(m_user)},
            {"password", passwordValue(m_password)},
            {"database", utf8(m_database)},
            {"poll_interval", pollInterval},
            {"show_provider", true},
            {"auto_alert_on_seated", false},
            {"auto_clear_on_complete", true},
            {"operatory_map", nlohmann::ordered_json::object()},
            {"enabled", enabled}};
}

nlohmann::ordered_json OdBridgeBody::test() const {
    return {{"host", utf8(m_host)},
            {"port", m_port},
            {"user", utf8(m_user)},
            {"password", passwordValue(m_password)},
            {"database", utf8(m_database)}};
}

}  // namespace console
