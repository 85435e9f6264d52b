/*
 * Declares a Page subclass that adds only its own constructor.
 */
#pragma once
#include "console/toolkit/page.h"

namespace console {

class UsersPanel : public Page {
    Q_OBJECT
public:
    explicit UsersPanel(QWidget* contentArea);
};

}  // namespace console
