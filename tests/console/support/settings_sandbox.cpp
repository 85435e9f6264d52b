#include "tests/console/support/settings_sandbox.h"

#include <QSettings>

namespace console::test {

SettingsSandbox::SettingsSandbox() {
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, m_dir.path());
}

SettingsSandbox::~SettingsSandbox() {
    // Anything written after the sandbox ends still stays out of the real settings.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QDir::tempPath() + QStringLiteral("/bellwick-test-settings"));
}

}  // namespace console::test
