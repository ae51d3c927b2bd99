#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The queue of one-button alerts: shown one at a time on the main queue; an alert with the same
// title and message as one still waiting or showing is dropped.
class KQAlertManager {
public:
    struct Alert {
        std::string title;
        std::string message;
        std::string buttonTitle;
        std::function<void()> block;  // runs when the button is pressed
    };
    // Shows the alert modally on the main queue and returns once its button was pressed.
    // None: alerts wait in the queue.
    using Presenter = std::function<void(const Alert&)>;

    static KQAlertManager& shared();
    void showAlertWithTitle(const std::string& title, const std::string& message, const std::string& buttonTitle,
                            std::function<void()> block);
    void setPresenter(Presenter presenter);
    // The alerts waiting or showing, oldest first.
    std::vector<Alert> queued() const;
    void clear();
    // Makes this queue the one the lower layers' AlertQueue hands alerts to.
    static void installAsAlertQueue();

private:
    KQAlertManager() = default;
    void scheduleNext();
    void showFront();

    mutable std::mutex mutex_;
    std::deque<Alert> alerts_;
    bool showing_ = false;
    Presenter presenter_;
};
