/*
 * Declares the OpenDental bridge page, constructed from its content area.
 */
#pragma once
#include "console/toolkit/page.h"

namespace console {

class OpenDentalPanel : public Page {
    Q_OBJECT
public:
    explicit OpenDentalPanel(QWidget* contentArea);
};

}  // namespace console
