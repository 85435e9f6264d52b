/*
 * Builds a Page titled "Room Grid Editor" with no further content.
 */
#include "console/pages/rooms_panel.h"

namespace console {

RoomsPanel::RoomsPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Room Grid Editor")) {}

}  // namespace console
