#pragma once
// Pieces the check window and the answer window build alike: the log, the gauges beside their
// label, the closing row, and the folder and name a save dialog proposes.

#include <QBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <string>

#include "gui/app/relabel.h"
#include "core/platform/dialogs.h"
#include "gui/platform/named_widgets.h"
#include "core/repair/block_check.h"

namespace quindrell::gui {

// The read-only log RichEdit1.
inline QPlainTextEdit* repairLog(QWidget* parent) {
    auto* log = named<QPlainTextEdit>(parent, "RichEdit1");
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    return log;
}

inline void appendLogLine(QPlainTextEdit* log, const std::string& line) {
    log->appendPlainText(qs(line));
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

// Appends the lines the check added since `shown`.
inline void appendNewLines(const repair::RepairCheck& check, QPlainTextEdit* log, std::size_t& shown) {
    if (check.logSize() == shown) return;
    const auto lines = check.log();
    for (std::size_t i = shown; i < lines.size(); ++i) appendLogLine(log, lines[i]);
    shown = lines.size();
}

// The three gauges, file table, block table and blocks, stacked.
inline QVBoxLayout* repairGauges(QWidget* parent, QProgressBar*& g2, QProgressBar*& g3, QProgressBar*& g1) {
    g2 = namedGauge(parent, "Gauge2");
    g3 = namedGauge(parent, "Gauge3");
    g1 = namedGauge(parent, "Gauge1");
    auto* column = new QVBoxLayout;
    column->addWidget(g2);
    column->addWidget(g3);
    column->addWidget(g1);
    return column;
}

// The closing row with Button1 on the right.
inline QHBoxLayout* closingRow(QWidget* parent, QPushButton*& button1) {
    button1 = namedButton(parent, "Button1");
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button1);
    return row;
}

// A save dialog that proposes `path`: its folder and its file name.
inline void proposePath(platform::FileDialogRequest& request, const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    request.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    request.presetName = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace quindrell::gui
