/*
 * Plays the user who answers the delete question: install puts a presenter into the shared
 * KQDeleteAlertManager that records each request under a mutex and returns one fixed response,
 * uninstall puts the real presenter back and resets the manager, and asked and describe turn the
 * record into something a test can compare.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/ui/notices/KQDeleteAlertManager.h"
#include "app/ui/notices/KQTipsAlert.h"

namespace plexo::e2e {

// The scripted user of the guard's question: records every question, answers with the response
// (0: nobody can answer, the deletions wait).
class Questions {
public:
    void install(long response) {
        // The presenter keeps a pointer to this object, so call uninstall before the object is
        // destroyed.
        KQDeleteAlertManager::share().setAlertPresenter([this, response](const DeleteAlertRequest& request) {
            std::lock_guard lock(mutex_);
            asked_.push_back(request);
            return DeleteAlertAnswer{response, false};
        });
    }
    static void uninstall() {
        KQDeleteAlertManager::share().setAlertPresenter(KQTipsAlert::presentDeleteAlert);
        KQDeleteAlertManager::share().reset();
    }
    std::vector<DeleteAlertRequest> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    static std::string describe(const std::vector<DeleteAlertRequest>& questions) {
        std::string out;
        for (const auto& q : questions) {
            out += q.message + " (" + std::to_string(q.paths.size()) + "):";
            // Only the last path part is kept: "/Docs/a.txt" gives "a.txt". Without a slash, npos
            // + 1 wraps to 0 and the whole string stays.
            for (const auto& p : q.paths) out += " " + p.substr(p.rfind('/') + 1);
            out += "\n";
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<DeleteAlertRequest> asked_;
};

}  // namespace plexo::e2e
