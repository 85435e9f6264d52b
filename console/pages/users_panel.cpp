/*
 * Builds a Page titled "Staff Users" with no further content.
 */
#include "console/pages/users_panel.h"

namespace console {

UsersPanel::UsersPanel(QWidget* contentArea) : Page(contentArea, QStringLiteral("Staff Users")) {}

}  // namespace console
