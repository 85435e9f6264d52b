#include "console/toolkit/theme.h"

#include "console/toolkit/fonts.h"
#include "console/toolkit/palette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace console {

namespace {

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
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(C::text2));
    return p;
}

QString styleSheet() {
    return QStringLiteral(
               "QToolTip { background: %3; color: %11; border: 1px solid %10; padding: 4px; }"
               "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
               " background: %2; color: %11; border: 1px solid %10; border-radius: 6px; padding: 5px 8px;"
               " selection-background-color: %9; }"
               "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {"
               " border: 1px solid %9; }"
               "QComboBox QAbstractItemView { background: %2; color: %11; border: 1px solid %10;"
               " selection-background-color: %6; }"
               "QCheckBox, QRadioButton { color: %11; spacing: 8px; }"
               "QScrollArea { background: transparent; border: none; }"
               "QScrollBar:vertical { background: %1; width: 10px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %6; border-radius: 5px; min-height: 24px; }"
               "QScrollBar:horizontal { background: %1; height: 10px; margin: 0; }"
               "QScrollBar::handle:horizontal { background: %6; border-radius: 5px; min-width: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "QHeaderView::section { background: %3; color: %5; border: none; padding: 6px; }"
               "QTableView, QTreeView, QListView { background: %2; alternate-background-color: %3; color: %11;"
               " border: 1px solid %10; gridline-color: %10; selection-background-color: %7; }"
               "QMenu { background: %2; color: %11; border: 1px solid %10; }"
               "QMenu::item:selected { background: %6; }"
               "QMessageBox, QDialog { background: %1; }"
               "QMessageBox QLabel { color: %11; }"
               "QDialogButtonBox QPushButton, QMessageBox QPushButton { background: %6; color: %4;"
               " border: none; border-radius: 6px; padding: 6px 18px; min-width: 64px; }"
               "QDialogButtonBox QPushButton:hover, QMessageBox QPushButton:hover { background: %8; }")
        .arg(C::bg, C::card, C::panel, C::accent, C::accent2, C::hover, C::active, "#3d3d3d", C::info, C::border,
             C::text);
}

}  // namespace

void applyTheme(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(darkPalette());
    app.setFont(FB());
    app.setStyleSheet(styleSheet());
}

}  // namespace console
