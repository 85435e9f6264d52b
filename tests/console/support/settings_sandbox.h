#pragma once
// Keeps what a test writes through QSettings (the window's remembered
// geometry) in a temp folder of its own, away from the real user's settings.
#include <QTemporaryDir>

namespace console::test {

class SettingsSandbox {
public:
    /// Points the user-scope QSettings of both formats at a new temp folder.
    SettingsSandbox();
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace console::test
