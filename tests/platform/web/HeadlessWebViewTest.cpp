/*
 * Loads pages from two local HTTP servers into a headless web view and checks what its navigation
 * delegate sees. The servers answer on threads of their own, while the test thread acts as the
 * main thread and turns the run loop until a condition holds. One view goes through a redirect
 * chain, a form submission and a cancelled load in turn, so each stage starts from the page the
 * previous one left.
 */
#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/web/HeadlessWebView.h"
#include "platform/web/WebsiteDataStore.h"
#include "tests/support/HeadlessPage.h"
#include "tests/support/RunLoopFor.h"

using namespace platform;
using namespace platform::web;
using namespace std::chrono_literals;

namespace {

// A page server on a port of its own.
class PageServer {
public:
    // The port is bound before the thread starts, so url() has its number once the constructor is
    // done. The wait for is_running() means the destructor's stop() finds a server that is already
    // listening. A keep-alive count of 1 ends each connection after one request.
    PageServer() {
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop() makes the listening call return, which lets join() finish; a std::thread destroyed
    // while still joinable would end the process.
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    httplib::Server& server() { return server_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Writes each callback as one line of text, in order of arrival, so a test can compare a whole
// navigation with a list. A request without a Cookie header is noted as "-".
struct Recorder : NavigationDelegate {
    NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action) override {
        events.push_back("action " + action.request.url + " cookie=" + action.request.headers.value("Cookie").value_or("-"));
        return NavigationPolicy::allow;
    }
    NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse& response) override {
        events.push_back("response " + std::to_string(response.response.status) + " " + response.response.url);
        return cancelResponses ? NavigationPolicy::cancel : NavigationPolicy::allow;
    }
    void didFailProvisionalNavigation(const Error& error) override { events.push_back("fail " + std::to_string(error.code())); }
    void didFinishNavigation() override { events.push_back("finish"); }
    std::vector<std::string> events;
    bool cancelResponses = false;
};

// Turns the main run loop in slices of 10 ms and looks at the condition between them. After 10
// seconds it returns false, so a load that never ends fails the caller's assertion instead of
// hanging the run.
bool runMainUntil(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        plexo::test::runFor(*RunLoop::main(), 10ms);
    }
    return true;
}

}  // namespace

TEST(HeadlessWebView, FollowsRedirectsHopByHopAndSubmitsForms) {
    Queue::setMainThreadToCurrent();
    // Two servers have two ports and therefore two origins, which makes the hop from a to b a
    // cross-origin one.
    PageServer a, b;
    const std::string landing = b.url("/landing");
    a.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/same", 307); });
    a.server().Get("/same", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", "hop=1; Path=/");
        // The Cookie header received is echoed into the query, so the landing URL ending in
        // "?from=given=1" proves that the header really reached the server on the same-origin hop.
        res.set_redirect(landing + "?from=" + req.get_header_value("Cookie"));
    });
    b.server().Get("/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><form method=\"post\" action=\"/submit\"><input type=\"hidden\" name=\"a\" "
                        "value=\"x &amp; y\"><input name=\"password\" type=\"password\"></form></body></html>",
                        "text/html");
    });
    b.server().Post("/submit", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_param_value("a") + "|" + req.get_param_value("password"), "text/plain");
    });

    // The view under a person at its page, who reads the page and sends its form.
    auto view = plexo::test::HeadlessPage::create();
    auto recorder = std::make_shared<Recorder>();
    view->setNavigationDelegate(recorder);
    HTTPRequest request(a.url("/start"));
    request.headers.set("Cookie", "given=1");
    request.timeout = 5s;
    view->load(request);
    ASSERT_TRUE(runMainUntil([&] { return view->url().has_value(); }));
    // The page's own header stays within its origin and is dropped on the way out of it.
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"action " + a.url("/start") + " cookie=given=1",
                                        "action " + a.url("/same") + " cookie=given=1",
                                        "action " + landing + "?from=given=1 cookie=-",
                                        "response 200 " + landing + "?from=given=1", "finish"}));
    // The "hop" cookie came with a redirect, not with the final page; it must be stored all the
    // same.
    bool stored = false;
    for (const auto& c : WebsiteDataStore::defaultDataStore().httpCookieStore()->allCookies()) stored |= c.name == "hop";
    EXPECT_TRUE(stored);

    recorder->events.clear();
    // Only the password is given. The hidden field goes along with its value from the page, its
    // entity decoded to "x & y", and the space and ampersand must survive form encoding.
    ASSERT_TRUE(view->submitForm({{"password", "p w"}}));
    ASSERT_TRUE(runMainUntil([&] { return view->content() == "x & y|p w"; }));
    EXPECT_EQ(*view->url(), b.url("/submit"));

    // A cancelled response commits nothing and fails with the policy-change code.
    recorder->events.clear();
    recorder->cancelResponses = true;
    view->load(HTTPRequest(b.url("/landing")));
    // The list was just cleared, so emptiness is tested before back(). rfind with position 0 looks
    // only at the start and so serves as a prefix test.
    ASSERT_TRUE(runMainUntil([&] { return !recorder->events.empty() && recorder->events.back().rfind("fail", 0) == 0; }));
    EXPECT_EQ(recorder->events.back(), "fail 102");
    // The URL is still that of the submitted form, as the cancelled page never took its place.
    EXPECT_EQ(*view->url(), b.url("/submit"));
    view->evaluateJavaScript("document.body.innerHTML = '';");
    EXPECT_EQ(view->content(), "");
}
