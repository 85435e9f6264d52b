/*
 * Declares a page whose constructor takes only the content area.
 */
#pragma once
#include "console/toolkit/page.h"

namespace console {

class AlertsPanel : public Page {
    Q_OBJECT
public:
    explicit AlertsPanel(QWidget* contentArea);
};

}  // namespace console
