#include "console/pages/open_dental_panel.h"

namespace console {

OpenDentalPanel::OpenDentalPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("OpenDental Bridge")) {}

}  // namespace console
