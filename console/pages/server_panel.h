/*
 * Declares a Page subclass that adds only its own constructor.
 */
#pragma once
#include "console/toolkit/page.h"

namespace console {

class ServerPanel : public Page {
    Q_OBJECT
public:
    explicit ServerPanel(QWidget* contentArea);
};

}  // namespace console
