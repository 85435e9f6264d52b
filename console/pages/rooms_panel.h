/*
 * Declares a Page subclass that adds only its own constructor.
 */
#pragma once
#include "console/toolkit/page.h"

namespace console {

class RoomsPanel : public Page {
    Q_OBJECT
public:
    explicit RoomsPanel(QWidget* contentArea);
};

}  // namespace console
