/*
 * Builds a centred block with a fixed headline, a reason and a retry button, and words the reason
 * for a failed request. The constructor shows the reason it is given as it stands, and the static
 * reasonFor can supply that text from a result. A press on the button only leaves as a signal, so
 * loading again is up to whoever is connected.
 */
#include "console/panels/outage_notice.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

namespace {

QLabel* noticeLine(const QString& text, const QFont& font, const char* color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(color)));
    return label;
}

}  // namespace

OutageNotice::OutageNotice(const QString& reason, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("outageNotice"));
    // The object name keeps the rule to this frame. QLabel is a QFrame too, so a bare QFrame
    // selector would also match the labels inside.
    setStyleSheet(QStringLiteral("QFrame#outageNotice { background: transparent; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 30, 16, 30);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(noticeLine(QStringLiteral("Server unreachable"), FH(), C::danger, this));
    layout->addWidget(noticeLine(reason, FS(), C::text2, this));
    layout->addSpacing(6);
    auto* retry = makeButton(QStringLiteral("Try Again"), QLatin1String(C::hover), QStringLiteral("#444"), this);
    retry->setObjectName(QStringLiteral("outageRetry"));
    retry->setFont(FS());
    connect(retry, &QPushButton::clicked, this, &OutageNotice::retryRequested);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QString OutageNotice::reasonFor(const ApiResult& result) {
    // This test must come first, because the lines below dereference the result.
    if (!result) return QStringLiteral("No answer from the server at %1.").arg(baseUrl());
    const QString detail = result->detail();
    if (detail.isEmpty()) return QStringLiteral("The server answered %1.").arg(result->status);
    // The detail goes in last, so a percent marker inside it is not taken for a placeholder.
    // Status 500 with detail "disk full" gives "The server answered 500: disk full".
    return QStringLiteral("The server answered %1: %2").arg(result->status).arg(detail);
}

}  // namespace console
