/*
 * Supplies the alerts page with its title and builds nothing else.
 */
#include "console/pages/alerts_panel.h"

namespace console {

AlertsPanel::AlertsPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Alert Type Configurator")) {}

}  // namespace console
