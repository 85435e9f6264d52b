/*
 * Gives the whole application its dark look in one call to applyTheme(), made once the
 * QApplication exists. The Fusion style draws the widgets, the palette supplies its colours, and
 * the style sheet refines particular widget classes. Both take their colours mainly from the
 * constants in C. The keyboard focus ring is installed last.
 */
#include "console/toolkit/theme.h"

#include "console/toolkit/focus_ring.h"
#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include <utility>

namespace console {

namespace {

// Covers what the style draws by itself, where no style sheet rule applies. The 3D shades from
// Light to Shadow are set too, so that frames and bevels stay dark.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(C::bg));
    p.setColor(QPalette::WindowText, QColor(C::text));
    p.setColor(QPalette::Base, QColor(C::card));
    p.setColor(QPalette::AlternateBase, QColor(C::panel));
    p.setColor(QPalette::ToolTipBase, QColor(C::panel));
    p.setColor(QPalette::ToolTipText, QColor(C::text));
    p.setColor(QPalette::PlaceholderText, QColor(C::text2));
    p.setColor(QPalette::Text, QColor(C::text));
    p.setColor(QPalette::Button, QColor(C::hover));
    p.setColor(QPalette::ButtonText, QColor(C::accent));
    p.setColor(QPalette::BrightText, QColor(C::danger));
    p.setColor(QPalette::Link, QColor("#64b5f6"));
    p.setColor(QPalette::Highlight, QColor(C::info));
    p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    p.setColor(QPalette::Light, QColor(C::hover));
    p.setColor(QPalette::Midlight, QColor(C::active));
    p.setColor(QPalette::Mid, QColor(C::border));
    p.setColor(QPalette::Dark, QColor(C::sidebar));
    p.setColor(QPalette::Shadow, QColor("#000000"));
    // setColor() without a group sets the colour for all groups, so the disabled shade has to
    // follow the general ones or it would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(C::text2));
    return p;
}

// The palette names in braces ({bg}, {card}, ...) are filled in by name, so
// a rule can use any colour without counting positional arguments.
QString styleSheet() {
    // A widget's own style sheet wins over these rules, so buttons that bring their own colours
    // keep them, even in a dialog. The scroll bars' arrow buttons are sized to nothing, which
    // leaves only the handle on its track.
    QString sheet = QStringLiteral(
        "QToolTip { background: {panel}; color: {text}; border: 1px solid {border}; padding: 4px; }"
        "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
        " background: {card}; color: {text}; border: 1px solid {border}; border-radius: 6px; padding: 5px 8px;"
        " selection-background-color: {info}; }"
        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {"
        " border: 1px solid {info}; }"
        "QComboBox QAbstractItemView { background: {card}; color: {text}; border: 1px solid {border};"
        " selection-background-color: {hover}; }"
        "QCheckBox, QRadioButton { color: {text}; spacing: 8px; }"
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { background: {bg}; width: 10px; margin: 0; }"
        "QScrollBar::handle:vertical { background: {hover}; border-radius: 5px; min-height: 24px; }"
        "QScrollBar:horizontal { background: {bg}; height: 10px; margin: 0; }"
        "QScrollBar::handle:horizontal { background: {hover}; border-radius: 5px; min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        "QHeaderView::section { background: {panel}; color: {accent2}; border: none; padding: 6px; }"
        "QTableView, QTreeView, QListView { background: {card}; alternate-background-color: {panel}; color: {text};"
        " border: 1px solid {border}; gridline-color: {border}; selection-background-color: {active}; }"
        "QMenu { background: {card}; color: {text}; border: 1px solid {border}; }"
        "QMenu::item:selected { background: {hover}; }"
        "QMenu::item:disabled { color: {text2}; }"
        "QMessageBox, QDialog { background: {bg}; }"
        "QMessageBox QLabel { color: {text}; }"
        "QDialogButtonBox QPushButton, QMessageBox QPushButton { background: {hover}; color: {accent};"
        " border: none; border-radius: 6px; padding: 6px 18px; min-width: 64px; }"
        "QDialogButtonBox QPushButton:hover, QMessageBox QPushButton:hover { background: {pressed}; }");
    // Each name includes both braces, so {text} cannot match the start of {text2} and the order of
    // the entries does not matter. {pressed} has no constant in the palette and gets its colour
    // here.
    const std::pair<const char*, const char*> colours[] = {
        {"{bg}", C::bg},         {"{card}", C::card},     {"{panel}", C::panel},   {"{accent}", C::accent},
        {"{accent2}", C::accent2}, {"{hover}", C::hover}, {"{active}", C::active}, {"{pressed}", "#3d3d3d"},
        {"{info}", C::info},     {"{border}", C::border}, {"{text}", C::text},     {"{text2}", C::text2},
    };
    // Every occurrence of a name is replaced. The braces of the rules themselves are followed by a
    // space and so are never taken for a name, but a name absent from the table would stay in the
    // sheet as it is and spoil its rule.
    for (const auto& [name, colour] : colours) sheet.replace(QLatin1String(name), QLatin1String(colour));
    return sheet;
}

}  // namespace

void applyTheme(QApplication& app) {
    // The application takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(darkPalette());
    app.setFont(FB());
    // The sheet sets no fonts, so widgets without one of their own use the application font set
    // just before.
    app.setStyleSheet(styleSheet());
    FocusRing::install(app);
}

}  // namespace console
