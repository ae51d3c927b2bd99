#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/session/KQLogin.h"
#include "tests/support/HeadlessLoginScreens.h"

namespace plexo::test {

class EmulatorProcess;

// A sign-in through the application's real session layer: the login binding asks the login
// library for its login page, which runs against the emulator in screens nobody sees; the
// account is typed and the password posted as a person would (or, with held cookies, the
// library signs in silently). Answers the session record the binding made.
class LibrarySignIn {
public:
    // Points the login library's hosts at the emulator (before the library reads them) and
    // installs the headless screens.
    explicit LibrarySignIn(const EmulatorProcess& emulator);
    // The same with the addresses of a running emulator ("auth", "admin", "web", "statistics").
    LibrarySignIn(const std::string& authUrl, const std::string& adminUrl, const std::string& webUrl,
                  const std::string& statisticsUrl);
    ~LibrarySignIn();

    // Runs the main run loop until the binding reported success; none on failure or time-out.
    // With start NO the sign-in is already under way (the shell asked for the login page).
    std::optional<KQLogin> signIn(const std::string& account, const std::string& password = "secret",
                                  std::chrono::seconds bound = std::chrono::seconds(40), bool start = true);
    // What went wrong in the last sign-in, for a failure message.
    const std::string& trace() const { return trace_; }
    const std::shared_ptr<HeadlessLoginScreens>& screens() const { return screens_; }

private:
    void setHosts(const std::string& authUrl, const std::string& adminUrl, const std::string& webUrl,
                  const std::string& statisticsUrl);
    std::shared_ptr<HeadlessLoginScreens> screens_ = std::make_shared<HeadlessLoginScreens>();
    std::string trace_;
};

}  // namespace plexo::test
