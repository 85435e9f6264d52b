#pragma once
// The modal questions and messages of the room and alert type editors, in one
// place so that a test can answer them instead of a person.
#include <QString>

#include <optional>

class QWidget;

namespace console {

class ConfirmAction;

class EditorPrompts {
public:
    virtual ~EditorPrompts() = default;

    /// A warning box owned by `owner`.
    virtual void warn(QWidget* owner, const QString& title, const QString& text);
    /// An error box owned by `owner`.
    virtual void error(QWidget* owner, const QString& title, const QString& text);
    /// The question before an irreversible action; true when its action was confirmed.
    virtual bool confirm(QWidget* owner, const ConfirmAction& question);
    /// The colour-choice dialog preset to `current`; the chosen "#rrggbb", absent when cancelled.
    virtual std::optional<QString> chooseColor(QWidget* owner, const QString& title, const QString& current);
};

/// The prompts that ask the person at the console.
EditorPrompts& interactivePrompts();

}  // namespace console
