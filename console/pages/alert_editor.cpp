/*
 * Edits one alert type, held as JSON, in a form of label, colour, flash speed, sound, icon and
 * escalation time. load() fills the form and remembers the alert's id; save() reads the form back
 * into a JSON body and emits it with that id, and remove() asks first and then emits the id. The
 * editor makes no request itself and leaves that to the receivers of its signals. Colour and flash
 * speed are kept in m_color and m_flashSpeed rather than read from widgets, so a value the widgets
 * cannot show survives a load and save. The build methods run in the constructor and must finish
 * before the first load().
 */
#include "console/pages/alert_editor.h"

#include "console/pages/editor_prompts.h"
#include "console/pages/editor_widgets.h"
#include "console/pages/room_entry.h"
#include "console/toolkit/confirm_action.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"
#include "console/toolkit/widgets.h"

#include <QButtonGroup>
#include <QColor>
#include <QComboBox>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

// load() uses these two defaults both when there is no alert and when an alert lacks the field or
// has null in it.
const QString newAlertColor = QStringLiteral("#2196F3");
const QString defaultFlashSpeed = QStringLiteral("solid");
// Index of the sound entry in the constructor's list of rows; the line below it in the grid is
// kept for the status message.
constexpr int soundRow = 3;  // of the form
// Limits the spin box and the value taken in load(), so both follow a change made here.
constexpr int maxEscalateMinutes = 120;

QString comboStyle() {
    return QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 0 8px; }"
                          "QComboBox:focus { border-color: %4; }")
        .arg(QLatin1String(C::bg), QLatin1String(C::text), QLatin1String(C::border), QLatin1String(C::info));
}

struct FlashChoice {
    QString value;
    QString radioText;
};

// The position in this list is also the radio button's id in m_flashGroup: 0 is solid, 1 slow and
// 2 fast. The value is what gets stored and sent, the other text is for display, so the wording
// can change without touching saved alerts.
const QList<FlashChoice>& flashChoices() {
    static const QList<FlashChoice> choices{{QStringLiteral("solid"), QStringLiteral("Solid")},
                                            {QStringLiteral("slow"), QStringLiteral("Slow ◌")},
                                            {QStringLiteral("fast"), QStringLiteral("Fast ⚡")}};
    return choices;
}

QPushButton* neutralButton(const QString& text, QSize size, const char* textColor, const QFont& font,
                           QWidget* parent) {
    return editorButton(text, size, QLatin1String(C::hover), QStringLiteral("#444"), QLatin1String(textColor), font,
                        parent);
}

// The indicator is 14 pixels plus a 2 pixel border on each side, 18 in all, so a radius of 9 makes
// it a circle. When checked, the gradient stays solid up to 0.55 of its radius and fades out by
// 0.65, which draws the inner dot with a soft edge.
QString radioStyle() {
    return QStringLiteral("QRadioButton { color: %1; background: transparent; spacing: 8px; }"
                          "QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px;"
                          " border: 2px solid %2; background: transparent; }"
                          "QRadioButton::indicator:hover { border-color: %3; }"
                          "QRadioButton::indicator:checked { border-color: %4; background: qradialgradient("
                          "cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %4, stop:0.55 %4, stop:0.65 transparent,"
                          " stop:1 transparent); }")
        .arg(QLatin1String(C::text), QLatin1String(C::text2), QLatin1String(C::accent), QStringLiteral("#2196F3"));
}

/// The value of `key` as text; `fallback` when it is absent or null.
QString textOr(const json& object, const char* key, const QString& fallback) {
    // A key that is present with an empty string does not get the fallback; its text comes from
    // jsonText().
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    return jsonText(object, key);
}

// Returns the row and hands its layout back through the reference, so the caller can add widgets
// to it. The row owns the layout. Callers may change the spacing of 10 afterwards, as the flash
// row does.
QWidget* plainRow(QWidget* parent, QHBoxLayout*& layout) {
    auto* row = new QWidget(parent);
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return row;
}

}  // namespace

// Pairs a readable name with the icon name for the picker. The list is built on the first call and
// kept for the whole run, so the returned reference stays valid. The icon field also takes typed
// names that are not listed here.
const QList<IconChoice>& AlertEditor::icons() {
    static const QList<IconChoice> list{
        {QStringLiteral("Doctor / Medical"), QStringLiteral("medical_services")},
        {QStringLiteral("Person / Patient"), QStringLiteral("person")},
        {QStringLiteral("Assistant"), QStringLiteral("accessibility_new")},
        {QStringLiteral("Hospital / Emergency"), QStringLiteral("local_hospital")},
        {QStringLiteral("Hygienist"), QStringLiteral("clean_hands")},
        {QStringLiteral("Chair"), QStringLiteral("chair")},
        {QStringLiteral("Nurse / Stethoscope"), QStringLiteral("stethoscope")},
        {QStringLiteral("Medication"), QStringLiteral("medication")},
        {QStringLiteral("Warning / Urgent"), QStringLiteral("warning")},
        {QStringLiteral("All Clear"), QStringLiteral("check_circle")},
        {QStringLiteral("Alert / Paging"), QStringLiteral("notifications_active")},
        {QStringLiteral("Wait / Timer"), QStringLiteral("timer")},
        {QStringLiteral("Consultation"), QStringLiteral("psychology")},
        {QStringLiteral("Exam / Dentist"), QStringLiteral("visibility")},
        {QStringLiteral("Camera / Photo"), QStringLiteral("camera_alt")},
        {QStringLiteral("X-Ray"), QStringLiteral("sensors")},
        {QStringLiteral("Emergency Fast"), QStringLiteral("electric_bolt")},
        {QStringLiteral("High Priority"), QStringLiteral("priority_high")},
        {QStringLiteral("Do Not Disturb"), QStringLiteral("do_not_disturb")},
        {QStringLiteral("Patient Ready"), QStringLiteral("sentiment_satisfied")},
        {QStringLiteral("VIP / Special"), QStringLiteral("star")},
        {QStringLiteral("Checkout"), QStringLiteral("receipt_long")},
        {QStringLiteral("Cleaning"), QStringLiteral("cleaning_services")},
        {QStringLiteral("Anesthesia"), QStringLiteral("vaccines")},
        {QStringLiteral("Nitrous"), QStringLiteral("air")},
    };
    return list;
}

// Builds the rows, places them in a grid and ends with an empty load(), so the form has a defined
// state before an alert is chosen. The prompts are kept as a pointer and must outlive the editor.
AlertEditor::AlertEditor(QWidget* parent, EditorPrompts& prompts) : QFrame(parent), m_prompts(&prompts) {
    setObjectName(QStringLiteral("alertEditor"));
    setStyleSheet(QStringLiteral("QFrame#alertEditor { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(QLatin1String(C::card), QLatin1String(C::border)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(0);
    layout->addWidget(editorHeading(QStringLiteral("Edit Alert Type"), this));
    makeDivider(this, layout);

    auto* form = new QGridLayout;
    form->setContentsMargins(0, 6, 0, 6);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(14);
    m_label = editorField(QStringLiteral("e.g. Doctor Needed"), 34, this);
    m_label->setObjectName(QStringLiteral("alertLabel"));
    // The build calls run in the order listed. buildSoundRow() also creates m_soundStatus, which
    // has to exist when it is placed in the grid further down.
    const QList<QPair<QString, QWidget*>> rows{{QStringLiteral("Label *"), m_label},
                                               {QStringLiteral("Color"), buildColorRow(this)},
                                               {QStringLiteral("Flash Speed"), buildFlashRow(this)},
                                               {QStringLiteral("Sound"), buildSoundRow(this)},
                                               {QStringLiteral("Icon Name"), buildIconRow(this)},
                                               {QStringLiteral("Escalate"), buildEscalationRow(this)}};
    for (int row = 0; row < rows.size(); ++row) {
        QLabel* caption = editorCaption(rows[row].first, this);
        caption->setFixedWidth(100);
        const int line = row <= soundRow ? row : row + 1;  // the preview's message has a line of its own
        form->addWidget(caption, line, 0, Qt::AlignLeft | Qt::AlignVCenter);
        form->addWidget(rows[row].second, line, 1);
    }
    form->addWidget(m_soundStatus, soundRow + 1, 1);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);
    makeDivider(this, layout);
    layout->addWidget(buildButtonRow(this));
    layout->addStretch(1);

    // Must come last, since it writes to widgets that the build methods above create.
    load(std::nullopt);
}

// The swatch has no colour yet; showColor() paints it during load().
QWidget* AlertEditor::buildColorRow(QWidget* parent) {
    QHBoxLayout* layout = nullptr;
    QWidget* row = plainRow(parent, layout);
    m_swatch = new QFrame(row);
    m_swatch->setObjectName(QStringLiteral("alertSwatch"));
    m_swatch->setFixedSize(34, 34);
    auto* choose = neutralButton(QStringLiteral("Choose…"), QSize(100, 34), C::accent2, FB(), row);
    choose->setObjectName(QStringLiteral("alertChooseColor"));
    connect(choose, &QPushButton::clicked, this, &AlertEditor::pickColor);
    layout->addWidget(m_swatch);
    layout->addWidget(choose);
    layout->addStretch(1);
    return row;
}

// The group gives each radio the index of its choice as id, which is how the click handler and
// showFlashSpeed() get from a button to its value.
QWidget* AlertEditor::buildFlashRow(QWidget* parent) {
    QHBoxLayout* layout = nullptr;
    QWidget* row = plainRow(parent, layout);
    layout->setSpacing(18);
    m_flashGroup = new QButtonGroup(this);
    for (int id = 0; id < flashChoices().size(); ++id) {
        auto* radio = new QRadioButton(flashChoices()[id].radioText, row);
        radio->setObjectName(QStringLiteral("flash_") + flashChoices()[id].value);
        radio->setFont(FM());
        radio->setStyleSheet(radioStyle());
        radio->installEventFilter(this);  // Return chooses it, as Space does
        m_flashGroup->addButton(radio, id);
        layout->addWidget(radio);
    }
    // idClicked is sent for a click but not for setChecked(), so showing a loaded alert does not
    // overwrite m_flashSpeed.
    connect(m_flashGroup, &QButtonGroup::idClicked, this, [this](int id) { m_flashSpeed = flashChoices()[id].value; });
    layout->addStretch(1);
    return row;
}

// Returns the row with the list and the preview button. The status label is a child of the parent
// instead of the row, because the constructor puts it on a grid line of its own.
QWidget* AlertEditor::buildSoundRow(QWidget* parent) {
    QHBoxLayout* layout = nullptr;
    QWidget* row = plainRow(parent, layout);
    m_sound = new QComboBox(row);
    m_sound->setObjectName(QStringLiteral("alertSound"));
    m_sound->setFont(FB());
    m_sound->setFixedHeight(34);
    m_sound->setStyleSheet(comboStyle());
    // As narrow as the smallest window needs; it stretches with the editor.
    m_sound->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sound->setMinimumContentsLength(8);
    // The default entry carries an empty string as data, which is what soundChoice() returns for
    // it and what showSound() searches for when a sound is unknown.
    m_sound->addItem(AlertTones::defaultChoiceName(), QString());
    for (const AlertTone& tone : AlertTones::all()) m_sound->addItem(tone.name, tone.id);
    m_sound->installEventFilter(this);  // Return opens the list, as Space does
    auto* preview = neutralButton(QStringLiteral("▶ Preview"), QSize(100, 34), C::accent, FS(), row);
    preview->setObjectName(QStringLiteral("alertPreviewSound"));
    connect(preview, &QPushButton::clicked, this, &AlertEditor::previewSound);
    layout->addWidget(m_sound, 1);
    layout->addWidget(preview);

    m_soundStatus = new QLabel(parent);
    m_soundStatus->setObjectName(QStringLiteral("alertSoundStatus"));
    m_soundStatus->setFont(FS());
    m_soundStatus->setTextFormat(Qt::PlainText);
    m_soundStatus->setWordWrap(true);
    m_soundStatus->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::text2)));
    m_soundStatus->hide();
    // A message about the previous sound would be misleading once another one is selected.
    connect(m_sound, &QComboBox::currentIndexChanged, m_soundStatus, &QLabel::hide);
    connect(&m_player, &TonePlayer::finished, m_soundStatus, &QLabel::hide);  // "Playing …" is over
    return row;
}

QWidget* AlertEditor::buildIconRow(QWidget* parent) {
    QHBoxLayout* layout = nullptr;
    QWidget* row = plainRow(parent, layout);
    m_icon = editorField(QStringLiteral("e.g. priority_high, check_circle"), 34, row);
    m_icon->setObjectName(QStringLiteral("alertIcon"));
    auto* pick = neutralButton(QStringLiteral("⊞ Pick"), QSize(72, 34), C::accent, FS(), row);
    pick->setObjectName(QStringLiteral("alertPickIcon"));
    pick->setAccessibleName(QStringLiteral("Pick icon"));
    pick->setToolTip(pick->accessibleName());
    connect(pick, &QPushButton::clicked, this, &AlertEditor::showIconPicker);
    layout->addWidget(m_icon, 1);
    layout->addWidget(pick);
    return row;
}

// Builds the minutes box with its own step buttons. They call the spin box's stepDown() and
// stepUp(), which stop at 0 and 120, so the buttons need no range check.
QWidget* AlertEditor::buildEscalationRow(QWidget* parent) {
    QHBoxLayout* layout = nullptr;
    QWidget* row = plainRow(parent, layout);
    auto* lead = new QLabel(QStringLiteral("if unanswered after"), row);
    lead->setTextFormat(Qt::PlainText);
    lead->setFont(FM());
    lead->setWordWrap(true);  // two lines rather than a wider window
    lead->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(C::text)));
    m_escalate = new QSpinBox(row);
    m_escalate->setObjectName(QStringLiteral("alertEscalate"));
    m_escalate->setAccessibleName(QStringLiteral("Escalate if unanswered after minutes"));
    m_escalate->setFont(FB());
    m_escalate->setFixedSize(84, 34);
    // The special text replaces the number and the suffix at the minimum of the range, so 0 reads
    // "Off" and not "0 min". With another minimum, "Off" would stand for that value and
    // escalateAfterMinutes() would no longer match.
    m_escalate->setRange(0, maxEscalateMinutes);  // 0 shows as Off
    m_escalate->setSpecialValueText(QStringLiteral("Off"));
    m_escalate->setSuffix(QStringLiteral(" min"));
    // Its own − and + buttons: the spin box's arrows do not show on the dark theme.
    m_escalate->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_escalate->setAlignment(Qt::AlignCenter);
    m_escalate->setStyleSheet(QStringLiteral("QSpinBox { background: %1; color: %2; border: 1px solid %3;"
                                             " border-radius: 6px; padding: 0 6px; }"
                                             "QSpinBox:focus { border-color: %4; }")
                                  .arg(QLatin1String(C::bg), QLatin1String(C::text), QLatin1String(C::border),
                                       QLatin1String(C::info)));
    auto* fewer = neutralButton(QStringLiteral("−"), QSize(30, 34), C::accent, FB(), row);
    fewer->setObjectName(QStringLiteral("alertEscalateFewer"));
    fewer->setAccessibleName(QStringLiteral("Fewer minutes"));
    fewer->setToolTip(fewer->accessibleName());
    auto* more = neutralButton(QStringLiteral("+"), QSize(30, 34), C::accent, FB(), row);
    more->setObjectName(QStringLiteral("alertEscalateMore"));
    more->setAccessibleName(QStringLiteral("More minutes"));
    more->setToolTip(more->accessibleName());
    connect(fewer, &QPushButton::clicked, m_escalate, &QSpinBox::stepDown);
    connect(more, &QPushButton::clicked, m_escalate, &QSpinBox::stepUp);
    lead->setBuddy(m_escalate);
    auto* stepper = new QHBoxLayout;
    stepper->setSpacing(2);
    stepper->addWidget(fewer);
    stepper->addWidget(m_escalate);
    stepper->addWidget(more);
    layout->addWidget(lead);
    layout->addLayout(stepper);
    layout->addStretch(1);
    return row;
}

// Translates the box's 0 into "no escalation", which save() writes as null.
std::optional<int> AlertEditor::escalateAfterMinutes() const {
    if (m_escalate->value() == 0) return std::nullopt;
    return m_escalate->value();
}

// Delete is kept in a member because load() switches it on and off; Save is not needed after this
// method.
QWidget* AlertEditor::buildButtonRow(QWidget* parent) {
    QHBoxLayout* layout = nullptr;
    QWidget* row = plainRow(parent, layout);
    m_delete = editorButton(QStringLiteral("Delete"), QSize(100, 36), QLatin1String(C::danger),
                            QStringLiteral("#c62828"), QStringLiteral("#fff"), FB(), row);
    m_delete->setObjectName(QStringLiteral("alertDelete"));
    auto* save = editorButton(QStringLiteral("Save Changes"), QSize(140, 36), QLatin1String(C::info),
                              QStringLiteral("#1976D2"), QStringLiteral("#fff"), FB(), row);
    save->setObjectName(QStringLiteral("alertSave"));
    connect(m_delete, &QPushButton::clicked, this, &AlertEditor::remove);
    connect(save, &QPushButton::clicked, this, &AlertEditor::save);
    layout->addWidget(m_delete);
    layout->addStretch(1);
    layout->addWidget(save);
    return row;
}

// Replaces the whole form, so edits that were not saved are lost. With no alert it shows an empty
// form with the default colour and flash speed, and Delete is off.
void AlertEditor::load(const std::optional<json>& alert) {
    // Goes up on each call, also when the same alert is loaded again.
    ++m_loadCount;
    // Cleared first so that the id of the previous alert cannot be saved or deleted under the new
    // contents. An id that is not an integer, such as the text "7", leaves m_id empty.
    m_id.reset();
    if (alert && alert->contains("id") && (*alert)["id"].is_number_integer()) m_id = (*alert)["id"].get<qint64>();
    m_label->clear();
    m_icon->clear();
    if (alert) {
        m_label->setText(jsonText(*alert, "label"));
        m_icon->setText(jsonText(*alert, "icon"));
        // A long label shows from its start, not scrolled to its end.
        m_label->setCursorPosition(0);
        m_icon->setCursorPosition(0);
        m_color = textOr(*alert, "color", newAlertColor);
        m_flashSpeed = textOr(*alert, "flash_speed", defaultFlashSpeed);
    } else {
        m_color = newAlertColor;
        m_flashSpeed = defaultFlashSpeed;
    }
    // These calls copy m_color and m_flashSpeed to the widgets, so both must be set by now.
    showColor();
    showFlashSpeed();
    showSound(alert ? jsonText(*alert, "sound_file") : QString());
    // Missing, null, text and fractional values all stay at 0, shown as Off. Integers are clamped
    // while still 64 bits wide, before the cast to int could cut them: 500 becomes 120 and -5
    // becomes 0.
    int escalate = 0;
    if (alert) {
        const auto it = alert->find("escalate_after_minutes");
        if (it != alert->end() && it->is_number_integer())
            escalate = static_cast<int>(std::clamp<qint64>(it->get<qint64>(), 0, maxEscalateMinutes));
    }
    m_escalate->setValue(escalate);
    m_delete->setEnabled(alert.has_value());
}

// The grey is for the swatch alone. An unreadable colour stays in m_color and is sent unchanged by
// save() until another one is picked.
void AlertEditor::showColor() {
    const QString shown = QColor(m_color).isValid() ? m_color : QStringLiteral("#888");
    m_swatch->setStyleSheet(swatchStyle(m_swatch->objectName(), shown));
}

// Checks the radio whose value equals m_flashSpeed. An unknown value, say "medium", leaves the
// three unchecked and stays in m_flashSpeed, so save() sends it back unless a radio is clicked.
void AlertEditor::showFlashSpeed() {
    // Unchecking every button of an exclusive group needs exclusivity off for a moment.
    m_flashGroup->setExclusive(false);
    for (int id = 0; id < flashChoices().size(); ++id)
        m_flashGroup->button(id)->setChecked(flashChoices()[id].value == m_flashSpeed);
    m_flashGroup->setExclusive(true);
}

// Selects the entry by its stored tone id, not by the name in the list, so the display names can
// change freely.
void AlertEditor::showSound(const QString& soundFile) {
    // A value that names no tone (an older file path) shows as the default and is replaced on the next save.
    const int index = m_sound->findData(AlertTones::find(soundFile) ? soundFile : QString());
    m_sound->setCurrentIndex(index);
    // Hidden here as well, because currentIndexChanged is not sent when the new alert uses the
    // sound that is already selected.
    m_soundStatus->hide();
}

// Returns the tone id of the selected entry, or an empty string for the default.
QString AlertEditor::soundChoice() const { return m_sound->currentData().toString(); }

// Plays the current choice without saving it. The unsaved flash speed is passed along, so a newly
// clicked radio counts at once, and the text returned by play() becomes the status message.
void AlertEditor::previewSound() {
    m_soundStatus->setText(m_player.play(AlertTones::played(soundChoice(), m_flashSpeed)));
    m_soundStatus->show();
}

// Returns early while m_picker is set, so repeated clicks do not stack up pickers. The picker is a
// child of the top-level window, not of the editor, and closing it deletes it.
void AlertEditor::showIconPicker() {
    if (m_picker) return;
    m_picker = new IconPicker(icons(), window());
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    // A picked icon replaces the whole text of the field, including a name typed by hand.
    connect(m_picker, &IconPicker::iconPicked, m_icon, &QLineEdit::setText);
    m_picker->show();
    m_picker->raise();
    m_picker->activateWindow();
}

// The prompt starts from m_color; with an empty result the colour and the swatch stay as they are.
void AlertEditor::pickColor() {
    if (const auto chosen = m_prompts->chooseColor(this, QStringLiteral("Alert Color"), m_color)) {
        m_color = *chosen;
        showColor();
    }
}

// Collects the form into the request body and emits it with the id, which is not part of the body
// and is empty when the loaded data had none. A label made of blanks is refused with a warning,
// and no signal is sent. The form is neither locked nor cleared here.
void AlertEditor::save() {
    const QString label = m_label->text().trimmed();
    if (label.isEmpty()) {
        m_prompts->warn(this, QStringLiteral("Required"), QStringLiteral("Label is required."));
        return;
    }
    json body;
    body["label"] = label.toStdString();
    body["color"] = m_color.toStdString();
    body["icon"] = m_icon->text().trimmed().toStdString();
    body["flash_speed"] = m_flashSpeed.toStdString();
    body["sound_file"] = soundChoice().toStdString();
    // The key is written in both cases: 15 minutes goes out as the number 15, and Off as null
    // instead of a missing key.
    if (const auto minutes = escalateAfterMinutes()) body["escalate_after_minutes"] = *minutes;
    else body["escalate_after_minutes"] = nullptr;
    emit saveRequested(body, m_id);
}

// Handles Return and Enter for the sound list and the flash radios, on which the build methods
// installed this filter. Returning true stops the key there; other keys and events go on to the
// base class.
bool AlertEditor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_sound) {
                m_sound->showPopup();
                return true;
            }
            if (auto* radio = qobject_cast<QRadioButton*>(watched)) {
                // click() rather than setChecked(), because the group's idClicked handler is what
                // updates m_flashSpeed.
                radio->click();
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Does nothing without an id, which can happen for a loaded alert whose id is not an integer, as
// load() enables Delete for it too. After confirmation it emits the id and leaves the form as it
// is.
void AlertEditor::remove() {
    if (!m_id) return;
    if (!m_prompts->confirm(this, ConfirmAction(QStringLiteral("Delete"), QStringLiteral("Remove this alert type?"),
                                                QStringLiteral("Delete Alert Type"))))
        return;
    emit deleteRequested(*m_id);
}

}  // namespace console
