#include "console/pages/devices_panel.h"

namespace console {

DevicesPanel::DevicesPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Connected Devices")) {}

}  // namespace console
