/*
 * Builds a Page titled "Server & Maintenance" with no further content.
 */
#include "console/pages/server_panel.h"

namespace console {

ServerPanel::ServerPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Server & Maintenance")) {}

}  // namespace console
