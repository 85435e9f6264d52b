/*
 * A single-shot timer drives the blinking: step() colours the labels, emits stepped() and starts
 * the timer again.
 */
#include "console/panels/offline_flicker.h"

#include "console/toolkit/list_page_style.h"

#include <QLabel>

namespace console {

OfflineFlicker::OfflineFlicker(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(stepMs);
    connect(&m_timer, &QTimer::timeout, this, &OfflineFlicker::step);
}

void OfflineFlicker::setLabels(QList<QPair<QPointer<QLabel>, QString>> labels) {
    m_labels = std::move(labels);
    if (m_labels.isEmpty() || m_running) return;
    m_running = true;
    m_brightNext = true;
    step();
}

void OfflineFlicker::step() {
    // An empty set ends the cycle here, at the next tick; labels set before that tick join the
    // running cycle.
    if (m_labels.isEmpty()) {
        m_running = false;
        return;
    }
    // A label deleted in the meantime reads as null and is skipped.
    for (const auto& [label, color] : m_labels)
        if (label) ListPageStyle::setColor(label, m_brightNext ? color : QString::fromLatin1(darkColor));
    emit stepped(m_brightNext);
    m_brightNext = !m_brightNext;
    m_timer.start();
}

}  // namespace console
