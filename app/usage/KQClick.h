#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The clicks that user-interface actions report. A window runs a hooked action through
// perform(): the hook reports its page and event to KQClyxManager before the action (or
// after it, for the two hooks that say so) and the action runs whatever the report does.
class KQClick {
public:
    enum class When {
        Sender,       // reports only when the action has a sender
        Always,       // reports on every call
    };
    struct Hook {
        const char* className;
        const char* action;       // the action's selector name
        const char* replacement;  // the wrapper's name, in its log lines
        const char* page;         // empty: decided by the call (tag, code, option)
        const char* event;        // empty: decided by the call (pause state, code, response)
        When when;
        bool reportsAfter;        // the action runs first
        const char* logText;      // "%@ %@" filled with page and event; empty: no record
    };

    static const std::vector<Hook>& hooks();
    static const Hook* find(const std::string& className, const std::string& action);

    // Runs the action with its report. `value` carries what the row depends on: the switch's
    // tag, the Finder action code, the panel's modal response or the side-list option. An
    // action without hook just runs. The report goes to the process's KQClyxManager.
    static void perform(const std::string& className, const std::string& action, bool hasSender,
                        const std::function<void()>& body, int64_t value = 0);

    // The page and event a call of the hook reports (either may be empty: nothing is sent).
    static std::pair<std::string, std::string> pageAndEvent(const Hook& hook, int64_t value, bool paused);
    // The events of the Finder menu's action codes and the switches' pages and events by tag.
    static std::string finderMenuEvent(int64_t actionCode);
    static std::pair<std::string, std::string> toggleOptionClick(int64_t tag);
    static std::string sideListEvent(int64_t option);

    // Whether synchronisation is paused, asked before the pause action runs (installed by the
    // composition root; none: never paused).
    static void setSyncPausedCheck(std::function<bool()> check);
    static bool hasSyncPausedCheck();
};
