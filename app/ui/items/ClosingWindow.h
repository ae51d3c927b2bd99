#pragma once

#include <functional>

#include <QCloseEvent>
#include <QWidget>

// A top-level window that tells its document when it closed; Ctrl+W closes it.
class ClosingWindow : public QWidget {
public:
    ClosingWindow();
    void setClosedHandler(std::function<void()> handler) { closed_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> closed_;
};
