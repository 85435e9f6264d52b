#pragma once
// The "Alert Type Configurator": the button types at the left, the editor of
// one of them at the right.
#include "console/toolkit/api_call.h"
#include "console/toolkit/page.h"

#include <QtGlobal>

#include <optional>

class QFrame;
class QVBoxLayout;

namespace console {

class AlertEditor;
class EditorPrompts;

class AlertsPanel : public Page {
    Q_OBJECT
public:
    explicit AlertsPanel(QWidget* contentArea);

    /// Starts a reload of the list; returns at once.
    void refresh() override;

    /// The button types of the last load, in server order.
    const json& alerts() const { return m_alerts; }
    AlertEditor* editor() const { return m_editor; }

    /// Where questions and messages go (the person at the console unless a test answers).
    void setPrompts(EditorPrompts& prompts);
    /// The request function (console::api unless a test wraps it).
    void setApiCall(ApiCall call) { m_api = std::move(call); }

    /// The text of a list row: the label, two blanks and the flash-speed mark.
    static QString rowText(const json& alert);

    /// The property of a list row that holds its button type's id.
    static constexpr const char* alertIdProperty = "alertId";

signals:
    /// A load has ended and the list shows its outcome.
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* buildListCard(QWidget* parent);
    void loadFinished(quint64 generation, const ApiResult& result);
    void renderList(const json& alerts);
    void renderOutage(const QString& reason);
    void clearRows();
    void showRow(int index, QWidget* widget);
    QWidget* row(const json& alert, QWidget* parent);
    void select(const json& alert);
    /// Highlights the row of the type the editor shows.
    void showSelection();
    void startNew();
    void save(const json& body, std::optional<qint64> id);
    void remove(qint64 id);
    void reportRefusal(const ApiResult& result, const QString& title, const QString& fallback);

    ApiCall m_api;
    EditorPrompts* m_prompts;
    AlertEditor* m_editor = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    json m_alerts = json::array();
    quint64 m_loadGeneration = 0;
};

}  // namespace console
