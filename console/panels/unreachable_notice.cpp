/*
 * Builds a centred two-line notice, a heading and a reason, from the outcome of a request that
 * gave no usable list. The text is fixed at construction, so a new outcome needs a new widget;
 * UsersPanel makes one for each failed load.
 */
#include "console/panels/unreachable_notice.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/list_page_style.h"
#include "console/toolkit/palette.h"

#include <QLabel>
#include <QVBoxLayout>

namespace console {

UnreachableNotice::UnreachableNotice(const ApiResult& result, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("unreachableNotice"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 40, 20, 40);
    layout->setSpacing(6);
    auto* heading = new QLabel(QStringLiteral("Server unreachable"), this);
    heading->setObjectName(QStringLiteral("unreachableHeading"));
    heading->setFont(uiFont(12, true));
    ListPageStyle::setColor(heading, QString::fromLatin1(C::danger));
    heading->setAlignment(Qt::AlignCenter);
    auto* detail = new QLabel(reason(result), this);
    detail->setObjectName(QStringLiteral("unreachableReason"));
    detail->setFont(FS());
    detail->setTextFormat(Qt::PlainText);  // the server's own words
    ListPageStyle::setColor(detail, QString::fromLatin1(C::text2));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    detail->setTextFormat(Qt::PlainText);  // the server's own words, never HTML
    layout->addWidget(heading);
    layout->addWidget(detail);
}

// Tries the answer's detail first, then the first 80 bytes of its body, then the bare status.
// Status 502 with no detail and the body "Bad Gateway" gives "The server answered with status 502:
// Bad Gateway".
QString UnreachableNotice::reason(const ApiResult& result) {
    if (!result) return QStringLiteral("No answer from %1.").arg(baseUrl());
    QString why = result->detail();
    if (why.isEmpty()) why = QString::fromUtf8(result->body.left(80)).trimmed();
    if (why.isEmpty()) return QStringLiteral("The server answered with status %1.").arg(result->status);
    // The server's words go in last, so a "%1" inside them is not taken for a placeholder.
    return QStringLiteral("The server answered with status %1: %2").arg(result->status).arg(why);
}

}  // namespace console
