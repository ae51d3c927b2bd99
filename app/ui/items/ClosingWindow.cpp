/*
 * Runs the closed handler after Qt's own close handling, and closes the window on the platform's
 * standard close key.
 */
#include "app/ui/items/ClosingWindow.h"

#include <QKeySequence>
#include <QShortcut>

ClosingWindow::ClosingWindow() {
    auto* shortcut = new QShortcut(QKeySequence::Close, this);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
}

void ClosingWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (closed_) closed_();
}
