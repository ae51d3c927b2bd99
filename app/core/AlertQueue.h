#pragma once

#include <functional>
#include <string>

// The notices layer's queue of one-button alerts, as the layers below it reach it; the
// composition root installs it. While none is installed an alert is logged and dropped.
class AlertQueue {
public:
    using Show = std::function<void(const std::string& title, const std::string& message,
                                    const std::string& buttonTitle, std::function<void()> block)>;
    static void install(Show show);
    static bool isInstalled();
    // Queues the alert; the block runs when its button is pressed.
    static void showAlertWithTitle(const std::string& title, const std::string& message,
                                   const std::string& buttonTitle, std::function<void()> block);
};
