#pragma once
// The server page: where the paging server is reached and which database it
// uses, its API documentation, and the two actions that affect every screen.
#include "console/toolkit/page.h"

#include <QMessageBox>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace console {

class ConfirmAction;

class ServerPanel : public Page {
    Q_OBJECT
public:
    /// Shows a prepared message box and returns the button pressed.
    using BoxRunner = std::function<int(QMessageBox&)>;

    explicit ServerPanel(QWidget* contentArea);

    /// Replaces the modal exec() of every box the page opens.
    void setBoxRunner(BoxRunner runner) { m_runBox = std::move(runner); }

    /// "http://" + LAN address + ":" + port + "/docs".
    QString docsUrl() const;

private:
    QWidget* buildInformationCard();
    QWidget* buildDangerCard();
    void addInformationRow(QWidget* card, const QString& caption, const QString& value);

    void deactivateAllDevices();
    /// Asks the server how many pages are stored, then asks to reset.
    void resetToFactoryDefaults();
    /// The reset's question, naming the `storedPages` that go with it; resets on confirmation.
    void confirmReset(long long storedPages);
    /// Shows `question`; true when its action was confirmed.
    bool confirm(const ConfirmAction& question);
    /// Sends the request and shows "Done" with `doneText` on success, else why it failed.
    void runAction(const QString& path, std::optional<nlohmann::ordered_json> body, const QString& doneText);
    void inform(QMessageBox::Icon icon, const QString& title, const QString& text);

    QString m_address;  // "http://" + LAN address + ":" + port
    QString m_databasePath;
    BoxRunner m_runBox;
};

}  // namespace console
