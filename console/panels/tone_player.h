#pragma once
// Plays an alert tone on this PC's audio output, for the editor's preview.
#include "console/panels/alert_tones.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <optional>


namespace console {

class TonePlayer : public QObject {
    Q_OBJECT
public:
    explicit TonePlayer(QObject* parent = nullptr);

    /// Plays on `device` from now on instead of the system's default output;
    /// a null device stands for a PC without any audio output.
    void setOutput(const QAudioDevice& device) { m_output = device; }

    /// Starts `tone`, cutting off one still playing; returns what to tell the
    /// person at the console ("Playing …", or why nothing plays).
    QString play(const AlertTone& tone);
    bool isPlaying() const { return m_sink != nullptr; }

signals:
    /// The tone started by the last play() has ended.
    void finished();

private:
    void stop();

    std::optional<QAudioDevice> m_output;
    QPointer<QAudioSink> m_sink;
    QByteArray m_pcm;
    QBuffer m_buffer;
};

}  // namespace console
