#pragma once
// The request bodies of the Open Dental page, built from its form's texts.
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace console {

/// The five connection fields as typed; the password is absent while the
/// administrator has neither typed one nor cleared the field.
struct OdFormFields {
    QString host;
    QString port;
    QString database;
    QString user;
    std::optional<QString> password;
};

class OdBridgeBody {
public:
    static constexpr int defaultPort = 3306;
    static constexpr int pollInterval = 60;

    /// The port field trimmed: empty gives 3306, a whole number 1–65535 gives
    /// that number, anything else is refused (absent).
    static std::optional<int> parsePort(const QString& text);

    /// Refuses a port parsePort() refuses; otherwise keeps the fields.
    static std::optional<OdBridgeBody> fromForm(const OdFormFields& fields);

    /// The configuration body, keys in the server's order, `enabled` last. An
    /// absent password goes as null: the server keeps the stored one.
    nlohmann::ordered_json configuration(bool enabled) const;
    /// host, port, user, password and database of the configuration (a null
    /// password: test with the stored one).
    nlohmann::ordered_json test() const;

private:
    OdBridgeBody(const OdFormFields& fields, int port);

    QString m_host;
    int m_port;
    QString m_user;
    std::optional<QString> m_password;
    QString m_database;
};

}  // namespace console
