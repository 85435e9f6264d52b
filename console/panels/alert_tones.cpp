/*
 * Holds the table of alert tones, picks the one to play for an alert and turns it into samples. A
 * choice goes from a stored id through find(), with the flash speed deciding when the id matches
 * nothing. render() then adds up the notes, each shaped by wave() and envelope(). The table is
 * built on first use and never changes, so references and pointers into it stay valid while the
 * program runs.
 */
#include "console/panels/alert_tones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace console {

namespace {

/// Each note rises from near silence to the tone's gain in this time (or a
/// quarter of the note when shorter) and falls back to near silence at its end.
constexpr double attackSeconds = 0.02;
// Stands in for zero, which an exponential ramp can neither start from nor reach.
constexpr double silence = 0.0001;

double wave(ToneWave shape, double phase) {  // phase in cycles
    // Keeps only the fraction of the phase, so 2.75 cycles reads as 0.75.
    const double cycle = phase - std::floor(phase);
    switch (shape) {
    case ToneWave::sine: return std::sin(2 * std::numbers::pi * cycle);
    case ToneWave::square: return cycle < 0.5 ? 1.0 : -1.0;
    // Climbs from -1 at 0 to 1 at 0.5 and back: cycle 0.25 gives 0, and so does 0.75.
    case ToneWave::triangle: return cycle < 0.5 ? 4 * cycle - 1 : 3 - 4 * cycle;
    }
    return 0;
}

/// The gain `t` seconds into a note, with exponential ramps up and down.
double envelope(double peak, double t, double duration) {
    // The quarter applies to notes under 0.08 s: a note of 0.04 s rises in 0.01 s. Both ramps
    // equal the peak at this moment, so the gain does not jump.
    const double attack = std::min(attackSeconds, duration / 4);
    if (t < attack) return silence * std::pow(peak / silence, t / attack);
    return peak * std::pow(silence / peak, (t - attack) / (duration - attack));
}

}  // namespace

double AlertTone::length() const {
    double end = 0;
    // Takes the latest end, as notes may overlap: the bell's end at 0.6 and 0.75 s, so it lasts
    // 0.75 s.
    for (const ToneNote& note : notes) end = std::max(end, note.start + note.duration);
    return end;
}

const QString& AlertTones::defaultChoiceName() {
    static const QString name = QStringLiteral("Default for its flash speed");
    return name;
}

const QList<AlertTone>& AlertTones::all() {
    static const QList<AlertTone> tones{
        {QStringLiteral("chime"), QStringLiteral("Chime"), ToneWave::sine, 0.35, {{880, 0, 0.22}, {660, 0.26, 0.34}}},
        {QStringLiteral("rising"), QStringLiteral("Rising"), ToneWave::triangle, 0.4,
         {{523, 0, 0.3}, {659, 0.38, 0.3}, {784, 0.76, 0.5}}},
        {QStringLiteral("alarm"), QStringLiteral("Alarm"), ToneWave::square, 0.16,
         {{1175, 0, 0.09}, {1175, 0.14, 0.09}, {1175, 0.28, 0.09}, {1568, 0.42, 0.09}, {1568, 0.56, 0.09},
          {1568, 0.7, 0.16}}},
        {QStringLiteral("bell"), QStringLiteral("Bell"), ToneWave::sine, 0.4, {{1319, 0, 0.6}, {988, 0.05, 0.7}}},
        {QStringLiteral("pulse"), QStringLiteral("Pulse"), ToneWave::square, 0.14,
         {{740, 0, 0.12}, {740, 0.25, 0.12}, {740, 0.5, 0.12}, {740, 0.75, 0.12}}},
    };
    return tones;
}

const AlertTone* AlertTones::find(const QString& id) {
    for (const AlertTone& tone : all())
        if (tone.id == id) return &tone;
    return nullptr;
}

// The results of find() are dereferenced unchecked, so "rising", "alarm" and "chime" must remain
// ids in the table.
const AlertTone& AlertTones::defaultFor(const QString& speed) {
    if (speed == QLatin1String("slow")) return *find(QStringLiteral("rising"));
    if (speed == QLatin1String("fast")) return *find(QStringLiteral("alarm"));
    return *find(QStringLiteral("chime"));
}

const AlertTone& AlertTones::played(const QString& soundFile, const QString& speed) {
    const AlertTone* named = find(soundFile);
    return named ? *named : defaultFor(speed);
}

std::vector<float> AlertTones::render(const AlertTone& tone, int sampleRate) {
    std::vector<float> samples(static_cast<std::size_t>(std::ceil(tone.length() * sampleRate)), 0.0f);
    for (const ToneNote& note : tone.notes) {
        const auto first = static_cast<std::size_t>(std::lround(note.start * sampleRate));
        const auto count = static_cast<std::size_t>(std::lround(note.duration * sampleRate));
        // Start and duration are rounded separately and can overrun the buffer: half a sample each
        // rounds to 1 + 1 = 2, while the buffer holds 1.
        for (std::size_t i = 0; i < count && first + i < samples.size(); ++i) {
            const double t = double(i) / sampleRate;
            // Added, not assigned, so that overlapping notes such as the bell's sound together.
            samples[first + i] += float(envelope(tone.gain, t, note.duration) * wave(tone.wave, note.frequency * t));
        }
    }
    // Overlapping notes can add up to more than full scale; the bell's two at gain 0.4 stay within
    // 0.8.
    for (float& sample : samples) sample = std::clamp(sample, -1.0f, 1.0f);
    return samples;
}

}  // namespace console
