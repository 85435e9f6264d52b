#pragma once
#include "console/toolkit/page.h"

namespace console {

class DevicesPanel : public Page {
    Q_OBJECT
public:
    explicit DevicesPanel(QWidget* contentArea);
};

}  // namespace console
