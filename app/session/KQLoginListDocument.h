#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session/LoginEntry.h"

// The window of the account's other signed-in clients, shown when three or more of them block
// the push sign-in: the user signs clients out one by one, the list reloads after each
// attempt, and the close block hears whether the sign-in may go on (OK with fewer than three
// left). One document at most; its rules run without a window, which is installed on top.
class KQLoginListDocument : public std::enable_shared_from_this<KQLoginListDocument> {
public:
    using CloseBlock = std::function<void(bool ok)>;
    static constexpr int kRowHeight = 90;
    static constexpr size_t kClientLimit = 3;
    static constexpr const char* kCellIdentifier = "KQAlreadyLoginCell";
    static constexpr const char* kWindowNibName = "KQLoginListDocument";

    // What draws the document (the Qt window); main thread.
    class Window {
    public:
        virtual ~Window() = default;
        virtual void show() = 0;
        virtual void reloadData() = 0;
        virtual void close() = 0;
    };
    using WindowFactory = std::function<std::unique_ptr<Window>(KQLoginListDocument&)>;
    static void setWindowFactory(WindowFactory factory);

    // Shows the list (reusing an open document, whose earlier close block is dropped); main
    // thread.
    static void showLoginList(const std::vector<LoginEntry>& list, CloseBlock windowCloseBlock);
    // The open document; none when closed.
    static std::shared_ptr<KQLoginListDocument> openDocument();

    // Signs the client out (on a global queue), then reloads the list whatever the answer.
    void kickOutWithUserInfo(const LoginEntry& device);
    // Reloads from the service, leaving out this client; a failure keeps the list.
    void loginListChanged();
    void setLoginList(const std::vector<LoginEntry>& list);
    const std::vector<LoginEntry>& loginList() const { return loginList_; }

    void okBtnPressed();
    void cancleBtnPressed();
    void close();

    // Texts.
    static std::string windowTitle();
    static std::string descriptionText();
    // The text over the list as it stands: the one above while the limit is reached.
    static std::string descriptionText(size_t others);
    static std::string okTitle();
    static std::string cancelTitle();
    static std::string kickOutTitle();
    // "IP: <ip>\n<client loginTime>: yyyy.MM.dd HH:mm:ss" (local time).
    static std::string clientLoginInfo(const LoginEntry& device);
    int numberOfRows() const { return static_cast<int>(loginList_.size()); }
    static bool shouldSelectRow() { return false; }

private:
    void finish(bool ok);
    std::vector<LoginEntry> loginList_;
    CloseBlock windowCloseBlock_;
    std::unique_ptr<Window> window_;
};
