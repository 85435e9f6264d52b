#pragma once
// A plain-text label that wraps its text on at most a given number of lines
// and ends the last one in "…" when the whole text does not fit. Its smallest
// width is none, so a layout can always make it narrower instead of wider.
#include <QLabel>

namespace console {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    /// The whole text; text() is what is shown.
    const QString& fullText() const { return m_fullText; }
    /// True when what is shown is shorter than the whole text.
    bool isElided() const { return m_elided; }

    /// The lines of `text` in `font` at `width` pixels, at most `maxLines`, the last one elided.
    static QStringList fit(const QString& text, const QFont& font, int width, int maxLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    QString m_fullText;
    int m_maxLines;
    bool m_elided = false;
    qsizetype m_lineCount = 0;  // of what is shown
};

}  // namespace console
