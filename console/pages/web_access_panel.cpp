#include "console/pages/web_access_panel.h"

namespace console {

WebAccessPanel::WebAccessPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Web Access")) {}

}  // namespace console
