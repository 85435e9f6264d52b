/*
 * Turns an alert tone into PCM in memory and plays it through an audio sink that reads from a
 * buffer. One tone plays at a time: play() stops the former one first, and a tone that ends by
 * itself runs through the same stop() before finished() is sent.
 */
#include "console/panels/tone_player.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <cstring>

namespace console {

namespace {

constexpr int preferredRate = 44100;

QAudioFormat formatFor(const QAudioDevice& device) {
    QAudioFormat format;
    format.setSampleRate(preferredRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(format)) return format;
    return device.preferredFormat();
}

/// Mono samples in -1..1 as PCM of `format`, the same sample on every channel.
QByteArray pcm(const std::vector<float>& samples, const QAudioFormat& format) {
    const int channels = std::max(1, format.channelCount());
    QByteArray bytes(qsizetype(samples.size()) * channels * format.bytesPerSample(), Qt::Uninitialized);
    char* out = bytes.data();
    for (float sample : samples)
        for (int channel = 0; channel < channels; ++channel) {
            switch (format.sampleFormat()) {
            case QAudioFormat::UInt8: *reinterpret_cast<quint8*>(out) = quint8(128 + sample * 127); break;
            case QAudioFormat::Int16: *reinterpret_cast<qint16*>(out) = qint16(sample * 32767); break;
            // Goes through double because float rounds 2147483647 up to 2147483648, so a sample of
            // 1 would not fit a qint32.
            case QAudioFormat::Int32: *reinterpret_cast<qint32*>(out) = qint32(double(sample) * 2147483647.0); break;
            case QAudioFormat::Float: std::memcpy(out, &sample, sizeof sample); break;
            // Empty bytes make play() report that the preview cannot be played.
            default: return {};
            }
            out += format.bytesPerSample();
        }
    return bytes;
}

}  // namespace

TonePlayer::TonePlayer(QObject* parent) : QObject(parent) {}

QString TonePlayer::play(const AlertTone& tone) {
    stop();
    const QAudioDevice device = m_output ? *m_output : QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return QStringLiteral("No audio output on this PC: the preview cannot be heard here.");
    const QAudioFormat format = formatFor(device);
    m_pcm = pcm(AlertTones::render(tone, format.sampleRate()), format);
    if (m_pcm.isEmpty()) return QStringLiteral("This PC's audio output cannot play the preview.");
    m_buffer.setData(m_pcm);
    m_buffer.open(QIODevice::ReadOnly);
    m_sink = new QAudioSink(device, format, this);
    connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (state != QAudio::IdleState && state != QAudio::StoppedState) return;
        stop();
        emit finished();
    });
    m_sink->start(&m_buffer);
    // start() may report a state at once, and the handler above then clears m_sink through stop(),
    // so the pointer is tested before its error.
    if (!m_sink || m_sink->error() != QAudio::NoError) {  // refused at once
        stop();
        return QStringLiteral("This PC's audio output cannot play the preview.");
    }
    return QStringLiteral("Playing “%1”…").arg(tone.name);
}

void TonePlayer::stop() {
    if (QAudioSink* sink = m_sink) {
        // Cleared and disconnected before stopping, because the stop changes the sink's state and
        // could otherwise call the handler in play(), send finished() and come back here.
        m_sink = nullptr;
        sink->disconnect(this);
        sink->stop();
        sink->deleteLater();
    }
    m_buffer.close();
}

}  // namespace console
