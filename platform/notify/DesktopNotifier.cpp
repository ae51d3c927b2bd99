/*
 * Turns blocking calls into asynchronous sd-bus traffic handled by one thread that owns the
 * connection. post(), close() and capabilities() go through Core::call(), which queues a Command,
 * wakes the thread through an eventfd and waits on a shared Call until a reply, a time-out or a
 * shutdown finishes it. run() drains the queue, sends the messages, dispatches replies and
 * signals, and sleeps in poll(). Signals go the other way: they are checked against the recorded
 * owners and reach the handlers through deliver(). The command queue and its flags are shared
 * under Core::mutex.
 */
#include "platform/notify/DesktopNotifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

Error makeError(int64_t code, const std::string& text, const std::string& dbusName = "") {
    Error e(NotifyError::kDomain, code, {{Error::kDescriptionKey, text}});
    if (!dbusName.empty()) e.setInfo(NotifyError::kDBusErrorNameKey, dbusName);
    return e;
}

// Uses the clock of sd_bus_get_timeout(), whose deadlines are absolute CLOCK_MONOTONIC
// microseconds, so that run() can subtract the two. For example, 2 s and 5000 ns give 2000005.
uint64_t monotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// One method call: filled on the bus thread, awaited by the caller.
struct Call {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Error> error;
    // Reads a successful reply; answers an error when the reply is not what was expected.
    std::function<std::optional<Error>(sd_bus_message*)> parse;

    // The first outcome wins and later ones are ignored. This matters because the slot's destroy
    // callback calls finish() again after a normal reply. Taking the mutex also makes whatever
    // parse stored before it visible to the caller that then sees done set.
    void finish(std::optional<Error> e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) return;
        done = true;
        error = std::move(e);
        cv.notify_all();
    }
};

}  // namespace

struct DesktopNotifier::Core : std::enable_shared_from_this<DesktopNotifier::Core> {
    // An accepted command ends in exactly one of the two functions: run when the loop takes it, or
    // cancel when the loop has ended first. Either way its waiting caller gets an outcome.
    struct Command {
        std::function<void()> run;
        std::function<void(const Error&)> cancel;
    };

    Options options;
    std::shared_ptr<Queue> queue;
    int wakeFd = -1;
    std::thread thread;

    std::mutex mutex;
    std::deque<Command> commands;
    // Guarded by mutex, and true only between a successful connection and the final drain in
    // run().
    bool accepting = false;
    bool stopRequested = false;
    // Set when processing the bus fails, and kept so that later calls report the lost connection
    // instead of a plain stop.
    std::optional<Error> brokenError;

    std::mutex handlersMutex;
    std::shared_ptr<const Handlers> handlers = std::make_shared<Handlers>();
    std::atomic<bool> closed{false};

    // Bus thread only.
    sd_bus* bus = nullptr;
    sd_bus_slot* actionSlot = nullptr;
    sd_bus_slot* closedSlot = nullptr;
    std::map<uint32_t, std::string> owners;  // our notification ids -> unique name of their server

    ~Core() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Adds 1 to the eventfd counter, which stays readable until the bus thread reads it. A wake
    // that comes just before poll() is therefore not lost, and several wakes may collapse into
    // one.
    void wake() {
        uint64_t one = 1;
        ssize_t n = ::write(wakeFd, &one, sizeof one);
        (void)n;
    }

    bool enqueue(Command command, Error* error) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // This test and the push share one lock with the final drain in run(). A command is
            // thus either refused here or seen by the bus thread; it cannot slip in after the
            // drain and leave its caller waiting.
            if (!accepting) {
                Error e = brokenError ? *brokenError : makeError(NotifyError::Stopped, "the notifier is stopped");
                if (error) *error = e;
                return false;
            }
            commands.push_back(std::move(command));
        }
        wake();
        return true;
    }

    void deliver(std::function<void(const Handlers&)> fn) {
        auto self = shared_from_this();
        queue->async([self, fn = std::move(fn)] {
            // Tested when the block runs, not when it is queued, so signals still waiting in the
            // queue at stop() are dropped.
            if (self->closed) return;
            std::shared_ptr<const Handlers> h;
            {
                std::lock_guard<std::mutex> lock(self->handlersMutex);
                // Only the pointer is copied under the lock. The handler runs unlocked, so it may
                // call setHandlers() itself, and the copy keeps the old set alive meanwhile.
                h = self->handlers;
            }
            fn(*h);
        });
    }

    Error errorFromReply(const sd_bus_error* e) const {
        // A null error or null field becomes an empty string, which falls through to CallFailed.
        std::string name = e && e->name ? e->name : "";
        std::string message = e && e->message ? e->message : "";
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
            return makeError(NotifyError::NoServer, "no notification server (" + options.service + ") on the bus", name);
        // sd-bus reports an expired call as an error reply too, so the local time-out arrives here
        // as well as one reported by the bus.
        if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
            name == "org.freedesktop.DBus.Error.TimedOut")
            return makeError(NotifyError::TimedOut,
                             "the notification server did not answer within " +
                                 std::to_string(options.callTimeout.count()) + " ms",
                             name);
        return makeError(NotifyError::CallFailed, "the notification server answered with an error: " + name +
                                                      (message.empty() ? "" : " (" + message + ")"),
                         name);
    }

    // Bus thread: the reply (or the bus's own error reply) of an asynchronous call.
    struct InFlight {
        Core* core;
        std::shared_ptr<Call> call;
    };

    static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* f = static_cast<InFlight*>(userdata);
        if (sd_bus_message_is_method_error(m, nullptr)) {
            f->call->finish(f->core->errorFromReply(sd_bus_message_get_error(m)));
        } else {
            // Without a parse function, as in close(), any reply that is not an error counts as
            // success.
            f->call->finish(f->call->parse ? f->call->parse(m) : std::nullopt);
        }
        return 0;
    }

    static void onCallSlotGone(void* userdata) {
        auto* f = static_cast<InFlight*>(userdata);
        // After a reply this has no effect, since the call is already done. It ends the wait only
        // when the slot goes away unanswered, as it does when the bus is closed.
        f->call->finish(makeError(NotifyError::Stopped, "the notifier stopped before the answer"));
        delete f;
    }

    // Bus thread: sends a method call whose reply completes `call`.
    void send(const char* member, const std::function<int(sd_bus_message*)>& append,
              const std::shared_ptr<Call>& call) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus, &m, options.service.c_str(), kPath, kInterface, member);
        if (r >= 0) r = sd_bus_message_set_auto_start(m, options.autoStart ? 1 : 0);
        if (r >= 0 && append) r = append(m);
        if (r < 0) {
            // The message may still be null here if its creation failed; sd_bus_message_unref()
            // accepts that.
            sd_bus_message_unref(m);
            call->finish(makeError(NotifyError::CallFailed, std::string("could not build the call: ") + std::strerror(-r)));
            return;
        }
        auto* holder = new InFlight{this, call};
        sd_bus_slot* slot = nullptr;
        // sd-bus wants microseconds: the default 5000 ms becomes 5000000.
        uint64_t usec = static_cast<uint64_t>(options.callTimeout.count()) * 1000u;
        r = sd_bus_call_async(bus, &slot, m, &Core::onReply, holder, usec);
        sd_bus_message_unref(m);
        if (r < 0) {
            // No slot exists yet to run the destroy callback, so the holder has to be deleted by
            // hand.
            delete holder;
            call->finish(makeError(NotifyError::BusUnavailable, std::string("could not send the call: ") + std::strerror(-r)));
            return;
        }
        sd_bus_slot_set_destroy_callback(slot, &Core::onCallSlotGone);
        // A floating slot is kept by the bus rather than keeping the bus alive. The local
        // reference can then be dropped, and the slot lives until its reply has been handled or
        // the bus is freed.
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    }

    // Caller side: runs a method call on the bus thread and waits (bounded) for its outcome.
    bool call(const char* member, std::function<int(sd_bus_message*)> append,
              std::function<std::optional<Error>(sd_bus_message*)> parse, Error* error) {
        auto c = std::make_shared<Call>();
        c->parse = std::move(parse);
        auto self = shared_from_this();
        // The lambda keeps the Core and the Call alive while the command is queued. It stores
        // member as a bare pointer, so that must be a string that outlives the command, such as
        // the literals passed below. Since the wait that follows depends on the bus thread, call()
        // must not run on that thread.
        Command cmd{[self, member, append = std::move(append), c] { self->send(member, append, c); },
                    [c](const Error& e) { c->finish(e); }};
        if (!enqueue(std::move(cmd), error)) return false;
        std::unique_lock<std::mutex> lock(c->mutex);
        // The two extra seconds let the bus thread's own time-out report first, with its more
        // exact error: at 5000 ms the caller waits up to 7 s. If the caller does give up, the
        // shared Call stays valid for a late reply.
        if (!c->cv.wait_for(lock, options.callTimeout + std::chrono::seconds(2), [&] { return c->done; })) {
            if (error) *error = makeError(NotifyError::TimedOut, "the notification server did not answer in time");
            return false;
        }
        if (c->error) {
            if (error) *error = *c->error;
            return false;
        }
        return true;
    }

    // Bus thread: signals of the server.
    static int onActionInvoked(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* core = static_cast<Core*>(userdata);
        uint32_t id = 0;
        const char* key = nullptr;
        // A malformed signal is ignored. Returning 0 rather than an error keeps the handler from
        // failing sd_bus_process().
        if (sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
        if (!core->fromOwner(m, id)) return 0;
        // key points into the message, which does not outlive this callback, so the text is copied
        // before it goes to the queue.
        std::string action = key;
        core->deliver([id, action](const Handlers& h) {
            if (h.actionInvoked) h.actionInvoked(id, action);
        });
        return 0;
    }

    static int onNotificationClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* core = static_cast<Core*>(userdata);
        uint32_t id = 0, reason = 0;
        if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
        if (!core->fromOwner(m, id)) return 0;
        // Erased only after the owner check, so a foreign signal cannot remove the entry. From
        // here on, further signals for this id are dropped until a post answers with it again.
        core->owners.erase(id);
        core->deliver([id, reason](const Handlers& h) {
            if (h.closed) h.closed(id, reason);
        });
        return 0;
    }

    // Only signals about our own notifications, sent by the connection that posted them.
    bool fromOwner(sd_bus_message* m, uint32_t id) const {
        // If id 7 was answered by ":1.42", a signal for 7 from ":1.50" fails the test, and so does
        // one for an id that was never recorded.
        auto it = owners.find(id);
        const char* sender = sd_bus_message_get_sender(m);
        return it != owners.end() && sender && it->second == sender;
    }

    // Bus thread body.
    void run(std::promise<std::optional<Error>> opened) {
        int r;
        if (options.busAddress.empty()) {
            r = sd_bus_open_user(&bus);
        } else {
            r = sd_bus_new(&bus);
            if (r >= 0) r = sd_bus_set_address(bus, options.busAddress.c_str());
            // A connection made by hand must be told that its peer is a message bus, so that
            // sd-bus registers with it and gets a unique name; sd_bus_open_user() does this
            // itself.
            if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
            if (r >= 0) r = sd_bus_start(bus);
        }
        if (r >= 0) {
            r = sd_bus_match_signal(bus, &actionSlot, nullptr, kPath, kInterface, "ActionInvoked",
                                    &Core::onActionInvoked, this);
        }
        if (r >= 0)
            r = sd_bus_match_signal(bus, &closedSlot, nullptr, kPath, kInterface, "NotificationClosed",
                                    &Core::onNotificationClosed, this);
        if (r < 0) {
            closeBus();
            opened.set_value(makeError(NotifyError::BusUnavailable,
                                       std::string("could not connect to the session bus: ") + std::strerror(-r)));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set before the promise is fulfilled, so that a call made right after create()
            // returns is not refused.
            accepting = true;
        }
        opened.set_value(std::nullopt);

        for (;;) {
            std::deque<Command> batch;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Stopping takes priority over queued work: commands not yet taken into a batch
                // are cancelled below, not sent.
                if (stopRequested) break;
                batch.swap(commands);
            }
            // Runs without the mutex, so callers can keep queuing while messages are built and
            // sent.
            for (auto& c : batch) c.run();
            r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                std::lock_guard<std::mutex> lock(mutex);
                brokenError = makeError(NotifyError::BusUnavailable,
                                        std::string("the bus connection ended: ") + std::strerror(-r));
                break;
            }
            // sd_bus_process() handles a step at a time and returns a positive value while there
            // may be more. Sleeping now could leave messages that are already read into its buffer
            // waiting, with nothing left on the socket to wake poll().
            if (r > 0) continue;
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                             {wakeFd, POLLIN, 0}};
            int timeoutMs = -1;
            uint64_t until = 0;
            if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
                uint64_t now = monotonicMicros();
                // Rounds up to whole milliseconds, because rounding down would wake before the
                // deadline and spin: 1500 µs left gives (1500 + 999) / 1000 = 2 ms. The cap of
                // 60000 keeps the value within int; a longer wait just goes round the loop again.
                timeoutMs = until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, 60000));
            }
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                uint64_t v;
                // Reading resets the counter to zero; otherwise poll() would return at once every
                // time. One read covers many wakes, since the next round takes the whole queue.
                ssize_t n = ::read(wakeFd, &v, sizeof v);
                (void)n;
            }
        }

        std::deque<Command> left;
        Error stopped = makeError(NotifyError::Stopped, "the notifier stopped before the call was sent");
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Closing the queue and taking what is left happen under one lock, the counterpart of
            // the check in enqueue().
            accepting = false;
            left.swap(commands);
            if (brokenError) stopped = *brokenError;
        }
        // Cancelling happens outside the mutex, on commands that were never sent. Calls already
        // sent are ended by closeBus() instead.
        for (auto& c : left) c.cancel(stopped);
        closeBus();
    }

    void closeBus() {
        // The match slots are not floating, so they hold references to the bus and must go first
        // for it to be freed below. The unref functions return null, which clears the members.
        actionSlot = sd_bus_slot_unref(actionSlot);
        closedSlot = sd_bus_slot_unref(closedSlot);
        // Frees the floating call slots too, which ends their waiting callers.
        if (bus) bus = sd_bus_flush_close_unref(bus);
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopRequested = true;
        }
        wake();
        if (thread.joinable()) {
            // A thread cannot join itself, so on the bus thread it is detached instead. After
            // either branch it is no longer joinable, which makes a second stop() harmless.
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }
};

DesktopNotifier::DesktopNotifier(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::unique_ptr<DesktopNotifier> DesktopNotifier::create(Options options, std::shared_ptr<Queue> queue, Error* error) {
    auto core = std::make_shared<Core>();
    core->options = std::move(options);
    core->queue = queue ? std::move(queue) : Queue::create("platform.notify");
    core->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (core->wakeFd < 0) {
        if (error) *error = Error::fromErrno(errno);
        return nullptr;
    }
    std::promise<std::optional<Error>> opened;
    auto result = opened.get_future();
    // The thread gets a raw pointer and does not own the Core. The join in stop() is what keeps
    // the Core alive as long as run() uses it.
    Core* raw = core.get();
    core->thread = std::thread([raw, p = std::move(opened)]() mutable { raw->run(std::move(p)); });
    // Opening a bus connection does not wait for the peer; the bound only guards a stuck thread.
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        core->stop();
        if (error) *error = makeError(NotifyError::BusUnavailable, "the bus thread did not start");
        return nullptr;
    }
    if (auto e = result.get()) {
        // run() has already returned here, but the thread must still be joined: destroying a
        // joinable std::thread ends the process.
        core->stop();
        if (error) *error = *e;
        return nullptr;
    }
    return std::unique_ptr<DesktopNotifier>(new DesktopNotifier(std::move(core)));
}

DesktopNotifier::~DesktopNotifier() { stop(); }

void DesktopNotifier::stop() {
    // Set before the join, so handler blocks queued while the bus thread winds down are already
    // suppressed.
    core_->closed = true;
    core_->stop();
}

void DesktopNotifier::setHandlers(Handlers handlers) {
    auto h = std::make_shared<const Handlers>(std::move(handlers));
    std::lock_guard<std::mutex> lock(core_->handlersMutex);
    core_->handlers = std::move(h);
}

uint32_t DesktopNotifier::post(const Notification& n, Error* error) {
    // Copies the notification, because the message is built on the bus thread, possibly after the
    // caller has timed out. The fields must follow the order of the Notify signature,
    // "susssasa{sv}i".
    auto append = [n](sd_bus_message* m) -> int {
        int r = sd_bus_message_append(m, "susss", n.appName.c_str(), n.replacesId, n.icon.c_str(), n.title.c_str(),
                                      n.body.c_str());
        if (r < 0) return r;
        if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
        // Each pair is flattened into two neighbouring strings, so two actions give an array of
        // four. With no actions the empty array is still written, as the signature requires it.
        for (const auto& [key, label] : n.actions) {
            if ((r = sd_bus_message_append(m, "ss", key.c_str(), label.c_str())) < 0) return r;
        }
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
        if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
        if (!n.soundName.empty()) {
            if ((r = sd_bus_message_append(m, "{sv}", "sound-name", "s", n.soundName.c_str())) < 0) return r;
        }
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
        return sd_bus_message_append(m, "i", n.expireTimeout);
    };
    // Filled on the bus thread; shared so that a caller giving up early leaves nothing dangling.
    auto id = std::make_shared<uint32_t>(0);
    Core* core = core_.get();
    auto parse = [id, core](sd_bus_message* m) -> std::optional<Error> {
        uint32_t got = 0;
        // An id of 0 is rejected because post() uses 0 to signal failure.
        if (sd_bus_message_read(m, "u", &got) < 0 || got == 0)
            return makeError(NotifyError::CallFailed, "the notification server answered without an id");
        const char* sender = sd_bus_message_get_sender(m);
        // Recorded while the reply is handled, on the thread that also dispatches signals, so a
        // signal arriving after the reply finds its owner without a lock. A handler may therefore
        // run for an id before post() has returned it.
        core->owners[got] = sender ? sender : "";
        *id = got;
        return std::nullopt;
    };
    if (!core_->call("Notify", append, parse, error)) return 0;
    return *id;
}

bool DesktopNotifier::close(uint32_t id, Error* error) {
    return core_->call(
        "CloseNotification", [id](sd_bus_message* m) { return sd_bus_message_append(m, "u", id); }, nullptr, error);
}

std::optional<std::vector<std::string>> DesktopNotifier::capabilities(Error* error) {
    // Shared with the parse function for the same reason as the id in post(): a late reply may
    // still fill it after the caller has left.
    auto caps = std::make_shared<std::vector<std::string>>();
    auto parse = [caps](sd_bus_message* m) -> std::optional<Error> {
        char** strv = nullptr;
        if (sd_bus_message_read_strv(m, &strv) < 0)
            return makeError(NotifyError::CallFailed, "the capabilities could not be read");
        // sd_bus_message_read_strv() hands over both the array and its strings, so each string is
        // freed once copied and the array after the loop. A null array is treated as an empty
        // list.
        for (char** s = strv; s && *s; ++s) {
            caps->emplace_back(*s);
            free(*s);
        }
        free(strv);
        return std::nullopt;
    };
    if (!core_->call("GetCapabilities", nullptr, parse, error)) return std::nullopt;
    return *caps;
}

}  // namespace platform
