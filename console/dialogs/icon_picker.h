#pragma once
// The "Pick Icon" window: the named icons of the alert editor, one row each;
// a press on a row picks its icon name and closes the window.
#include <QDialog>
#include <QList>
#include <QString>

namespace console {

struct IconChoice {
    QString description;  // shown in the picker
    QString name;         // the icon name that is stored
};

class IconPicker : public QDialog {
    Q_OBJECT
public:
    IconPicker(const QList<IconChoice>& icons, QWidget* parent);

signals:
    void iconPicked(const QString& name);

private:
    QWidget* buildRow(const IconChoice& icon, QWidget* parent);
};

}  // namespace console
