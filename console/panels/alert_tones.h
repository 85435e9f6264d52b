#pragma once
// The named tones that the screens play for a page, and their synthesis.
// The web client plays the same table; an alert type stores a tone's id in
// `sound_file`, an empty id meaning the default tone of its flash speed.
#include <QList>
#include <QString>

#include <vector>

namespace console {

enum class ToneWave { sine, triangle, square };

struct ToneNote {
    double frequency;  // Hz
    double start;      // seconds from the tone's start
    double duration;   // seconds
};

struct AlertTone {
    QString id;    // what `sound_file` holds
    QString name;  // what the editor shows
    ToneWave wave;
    double gain;
    QList<ToneNote> notes;

    /// Seconds from the start to the end of the last note.
    double length() const;
};

class AlertTones {
public:
    /// The choice shown for an empty id (or any value that names no tone).
    static const QString& defaultChoiceName();
    /// The named tones in the order the editor offers them.
    static const QList<AlertTone>& all();
    /// The tone whose id is `id`, or nullptr (empty ids and file paths name none).
    static const AlertTone* find(const QString& id);
    /// The tone a page of flash speed `speed` plays when its type names none.
    static const AlertTone& defaultFor(const QString& speed);
    /// The tone `soundFile` stands for on the screens: the named tone, else the speed's.
    static const AlertTone& played(const QString& soundFile, const QString& speed);

    /// `tone` as mono samples in -1..1 at `sampleRate`.
    static std::vector<float> render(const AlertTone& tone, int sampleRate);
};

}  // namespace console
