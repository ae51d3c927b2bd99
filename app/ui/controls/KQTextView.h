#pragma once

#include <QTextEdit>

class KQTextView;

class KQTextViewDelegate {
public:
    virtual ~KQTextViewDelegate() = default;
    virtual void select(KQTextView* view) = 0;
    virtual void doubleClick(KQTextView* view) = 0;
};

// A read-only text area that reports clicks to its delegate and never takes the keyboard focus.
class KQTextView : public QTextEdit {
public:
    explicit KQTextView(QWidget* parent = nullptr);
    KQTextViewDelegate* selectDelegate() const { return delegate_; }
    void setSelectDelegate(KQTextViewDelegate* delegate) { delegate_ = delegate; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    KQTextViewDelegate* delegate_ = nullptr;
};
