#pragma once
// Shared by the room grid and alert type tests: prompts that a test answers
// and records, a request function that records what a page sends and can
// make chosen requests fail at the real server, and the page around them.
#include "console/dialogs/editor_prompts.h"
#include "console/toolkit/api_call.h"
#include "console/toolkit/confirm_action.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <optional>

namespace console::test {

struct Prompt {
    QString kind;  // "warn", "error", "confirm"
    QString title;
    QString text;
};

class RecordingPrompts : public EditorPrompts {
public:
    void warn(QWidget*, const QString& title, const QString& text) override { record("warn", title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { record("error", title, text); }
    bool confirm(QWidget*, const ConfirmAction& question) override {
        record("confirm", question.title(), question.text());
        return confirmAnswer;
    }
    std::optional<QString> chooseColor(QWidget*, const QString& title, const QString& current) override {
        colorTitle = title;
        colorPreset = current;
        return colorAnswer;
    }

    QList<Prompt> prompts;
    bool confirmAnswer = true;
    std::optional<QString> colorAnswer;
    QString colorTitle, colorPreset;

private:
    void record(const QString& kind, const QString& title, const QString& text) {
        prompts.append({kind, title, text});
    }
};

struct SentRequest {
    QString method;
    QString path;
    std::optional<json> body;
};

/// console::api, recording each request; the requests whose 1-based number is
/// in `failing` go out with a wrong admin key, so the server refuses them.
struct RecordingApi {
    QList<SentRequest> sent;
    QSet<int> failing;

    ApiCall call() {
        return [this](const QString& method, const QString& path, ApiOptions options, QObject* receiver,
                      std::function<void(ApiResult)> done) {
            sent.append({method, path, options.json});
            if (failing.contains(int(sent.size())))
                options.headers.append(qMakePair(QByteArray("X-BW-Key"), QByteArray("not-the-key")));
            api(method, path, std::move(options), receiver, std::move(done));
        };
    }

    QList<SentRequest> withMethod(const QString& method) const {
        QList<SentRequest> found;
        for (const auto& request : sent)
            if (request.method == method) found.append(request);
        return found;
    }
};

/// How long a test waits for the real server's answer, in milliseconds.
inline constexpr int answerWait = 8000;

/// An editor page in a window-sized content area, answering prompts itself
/// and sending through a RecordingApi; `loads` counts its finished loads.
template <typename Panel>
struct EditorPage {
    QWidget content;
    Panel* panel = nullptr;
    RecordingPrompts prompts;
    RecordingApi api;
    int loads = 0;

    EditorPage() {
        content.resize(960, 720);
        auto* layout = new QVBoxLayout(&content);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new Panel(&content);
        layout->addWidget(panel);
        panel->setPrompts(prompts);
        panel->setApiCall(api.call());
        QObject::connect(panel, &Panel::loaded, [this] { ++loads; });
        content.show();
    }

    /// Waits until the page finished a load after the `before`-th.
    void waitForLoad(int before) const { QTRY_VERIFY_WITH_TIMEOUT(loads > before, answerWait); }
};

}  // namespace console::test
