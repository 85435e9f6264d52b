/*
 * Supplies the backup page with its title and builds nothing else.
 */
#include "console/pages/backup_panel.h"

namespace console {

BackupPanel::BackupPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("💾  Backup & Restore")) {}

}  // namespace console
