/*
 * Breaks one text into a limited number of lines and gives QLabel the result with the line breaks
 * already in it. fit() does the breaking both for the shown text and for the height answers, so
 * the two follow the same rules. relayout() runs in the constructor, on every resize and on a font
 * change. It records whether text was cut and how many lines are shown, and minimumSizeHint() is
 * computed from that count.
 */
#include "console/toolkit/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace console {

namespace {

// Line breaks take the place of spaces and trimming drops others, so only the remaining characters
// tell whether something was cut.
QString withoutSpaces(QString text) {
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), m_fullText(text.simplified()), m_maxLines(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);  // the lines are made here
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    relayout();
}

QStringList ElidedLabel::fit(const QString& text, const QFont& font, int width, int maxLines) {
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (int index = 0; index < maxLines; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last permitted line is given all the remaining text, not just what the layout fitted
        // on it; otherwise elidedText() would see nothing too long and add no "…".
        if (index == maxLines - 1) {
            lines.append(metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const {
    const int lines = std::max<qsizetype>(1, fit(m_fullText, font(), std::max(1, width), m_maxLines).size());
    return lines * QFontMetrics(font()).lineSpacing() + contentsMargins().top() + contentsMargins().bottom();
}

QSize ElidedLabel::sizeHint() const {
    // Rounded up: a text laid out in exactly its rounded width may still wrap.
    const int whole = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_fullText))) + 1;
    const int width = std::min(whole, maximumWidth());
    // Once the label has a width, the height is that of the text wrapped there, which can take
    // more lines than the preferred width would.
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize ElidedLabel::minimumSizeHint() const {
    // As high as the lines now shown, so that a layout short of room never cuts one off.
    return {0, int(std::max<qsizetype>(1, m_lineCount)) * QFontMetrics(font()).lineSpacing() + contentsMargins().top() +
                   contentsMargins().bottom()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        relayout();
        updateGeometry();
    }
}

void ElidedLabel::relayout() {
    const int width = contentsRect().width();
    const QStringList lines = fit(m_fullText, font(), std::max(1, width), m_maxLines);
    const QString shown = lines.join(u'\n');
    m_elided = withoutSpaces(shown) != withoutSpaces(m_fullText);
    if (shown != text()) setText(shown);
    // minimumSizeHint() depends on this count, so the layout must ask again when it changes.
    if (lines.size() != m_lineCount) {
        m_lineCount = lines.size();
        updateGeometry();
    }
}

}  // namespace console
