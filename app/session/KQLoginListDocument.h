#pragma once
// Stand-in: least form of the window listing the account's other sessions; the answer is replaceable.

#include <functional>
#include <string>
#include <vector>

#include "app/session/LoginEntry.h"

class KQLoginListDocument {
public:
    using CloseBlock = std::function<void(bool ok)>;
    // Shows the list; the block gets true when OK closed it with fewer than 3 sessions left.
    using Presenter = std::function<void(const std::vector<LoginEntry>& list, CloseBlock block)>;

    static void showLoginList(const std::vector<LoginEntry>& list, CloseBlock windowCloseBlock);
    // Without a presenter the window answers as Cancel.
    static void setPresenter(Presenter presenter);
};
