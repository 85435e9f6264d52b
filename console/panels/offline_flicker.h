#pragma once
// Makes the status labels of offline devices blink: their own colour and a
// dark red in turn, every 500 ms. One cycle at most; a new set of labels only
// replaces what the running cycle works on.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;

namespace console {

class OfflineFlicker : public QObject {
    Q_OBJECT
public:
    static constexpr int stepMs = 500;
    static constexpr const char* darkColor = "#5a0000";

    explicit OfflineFlicker(QObject* parent = nullptr);

    /// Replaces the labels (each with its bright colour); starts a cycle with
    /// the bright step when there are labels and none is running.
    void setLabels(QList<QPair<QPointer<QLabel>, QString>> labels);
    bool isRunning() const { return m_running; }

signals:
    /// One step was drawn (for observers such as tests).
    void stepped(bool bright);

private:
    void step();

    QList<QPair<QPointer<QLabel>, QString>> m_labels;
    bool m_running = false;
    bool m_brightNext = true;
    QTimer m_timer;
};

}  // namespace console
