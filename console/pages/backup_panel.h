/*
 * Declares a page whose constructor takes only the content area.
 */
#pragma once
#include "console/toolkit/page.h"

namespace console {

class BackupPanel : public Page {
    Q_OBJECT
public:
    explicit BackupPanel(QWidget* contentArea);
};

}  // namespace console
