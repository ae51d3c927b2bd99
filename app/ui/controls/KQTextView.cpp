/*
 * Passes mouse presses and double clicks to a delegate after QTextEdit has handled them.
 */
#include "app/ui/controls/KQTextView.h"

KQTextView::KQTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
}

void KQTextView::mousePressEvent(QMouseEvent* event) {
    QTextEdit::mousePressEvent(event);
    // The delegate isn't owned: it must outlive the view or be reset to null.
    if (delegate_) delegate_->select(this);
}

void KQTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTextEdit::mouseDoubleClickEvent(event);
    if (delegate_) delegate_->doubleClick(this);
}
