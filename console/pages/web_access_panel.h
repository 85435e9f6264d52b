#pragma once
#include "console/toolkit/page.h"

namespace console {

class WebAccessPanel : public Page {
    Q_OBJECT
public:
    explicit WebAccessPanel(QWidget* contentArea);
};

}  // namespace console
