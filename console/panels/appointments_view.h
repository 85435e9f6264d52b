#pragma once
// The schedule area of the Open Dental page: today's appointments as a table
// with a fixed height, or a line saying there are none.
#include <QFrame>

#include <nlohmann/json.hpp>

class QLabel;
class QStackedLayout;
class QTableWidget;

namespace console {

class AppointmentsView : public QFrame {
    Q_OBJECT
public:
    static constexpr int areaHeight = 280;
    static constexpr int cellCharacters = 30;

    explicit AppointmentsView(QWidget* parent = nullptr);

    /// Replaces what the area shows with `appointments` (an array of the
    /// server's appointment objects, in its order) for the day `date`.
    void render(const nlohmann::ordered_json& appointments, const QString& date);

    /// The palette colour of the Status cell for an Open Dental status code.
    static QString statusColor(long long statusCode);

private:
    void showEmpty(const QString& date);
    void showTable(const nlohmann::ordered_json& appointments);
    void addRow(int row, const nlohmann::ordered_json& appointment);
    void fitColumns();

    QStackedLayout* m_stack = nullptr;
    QLabel* m_empty = nullptr;
    QTableWidget* m_table = nullptr;
};

}  // namespace console
