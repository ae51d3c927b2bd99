/*
 * Runs HTTP transfers on libcurl multi handles: one loop belongs to the network thread, others are
 * lent to threads that await a task. A task enters through submit() or beginAwaited(), gets its
 * state in beginTask() and is sent by startHop(). step() then lets curl work, its callbacks fill
 * the state, and hopDone() starts another hop or calls finish(), which posts the answer. One
 * thread drives a loop at a time, so transfer state needs no lock; mutex_ guards the queues, loop
 * lists and flags that threads share.
 */
#include "platform/net/SessionEngine.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/net/CurlErrorMap.h"
#include "platform/net/HTTPTask.h"
#include "platform/net/URLParts.h"
#include "platform/text/Strings.h"

namespace platform {

namespace {

// A file part read through the descriptor opened for it: curl's own file parts look the file up
// again (a stat and an access check) and open it once more when they are sent.
struct MimeFile {
    // Owned by the mime part once it is attached; freeMimeFile() closes it.
    int fd = -1;
};

// Returns what one read() gave, which may be less than asked; 0 tells curl that the part has
// ended. A read interrupted by a signal is repeated, and any other error aborts the upload,
// because a plain count could not express it.
size_t readMimeFile(char* buffer, size_t size, size_t count, void* arg) {
    auto* file = static_cast<MimeFile*>(arg);
    for (;;) {
        const ssize_t n = ::read(file->fd, buffer, size * count);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return CURL_READFUNC_ABORT;
    }
}

// Lets curl rewind the part when it has to send the body again. The part starts at byte 0 of the
// file, so curl's offsets are file offsets.
int seekMimeFile(void* arg, curl_off_t offset, int origin) {
    auto* file = static_cast<MimeFile*>(arg);
    return ::lseek(file->fd, static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// Curl calls this when it frees the part, so startHop() must not close a descriptor that a part
// has taken over.
void freeMimeFile(void* arg) {
    auto* file = static_cast<MimeFile*>(arg);
    ::close(file->fd);
    delete file;
}

// The type curl gives a file part of its own: by the extension of the name sent, then of the
// path, else application/octet-stream.
const char* fileContentType(const std::string& fileName, const std::string& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".gif", "image/gif"},       {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".png", "image/png"},       {".svg", "image/svg+xml"},  {".txt", "text/plain"},
        {".htm", "text/html"},       {".html", "text/html"},     {".pdf", "application/pdf"},
        {".xml", "application/xml"},
    };
    // The whole table is tried on the sent name before the path. A name of report.pdf for
    // /tmp/a.txt gives application/pdf, while the name report matches nothing and the path then
    // gives text/plain.
    for (const std::string* name : {&fileName, &path}) {
        for (const auto& [extension, type] : kTypes) {
            // Compared as a suffix without regard to case, so PHOTO.JPG matches .jpg.
            const size_t n = std::strlen(extension);
            if (name->size() >= n && ::strncasecmp(name->c_str() + name->size() - n, extension, n) == 0) return type;
        }
    }
    return "application/octet-stream";
}

constexpr const char* kSessionClosed = "The session was closed.";
// How much of a download is written before it is handed to the disk.
constexpr uint64_t kWriteOutBytes = 8u << 20;

// Builds two layers: a URL error with the given code, whose text ends in the system's reason, and
// beneath it the errno error for the path. Callers that make another system call first, such as
// close(), save errno before it, since that call may change it.
Error fileError(int64_t code, int err, const std::string& what, const std::string& url, const std::string& path) {
    Error e = CurlErrorMap::urlError(code, what + ": " + std::strerror(err), url);
    e.setInfo(Error::kFilePathKey, path);
    e.setUnderlying(Error::fromErrno(err, path));
    return e;
}

// Checks methods and header names. X-Trace_1 passes, while an empty name or X Trace does not: a
// space would split the request line or the field name.
bool validToken(const std::string& s) {
    if (s.empty()) return false;
    // Taken as unsigned char because std::isalnum is undefined for the negative values a plain
    // char can hold.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

// A line break would end the header line early and turn the rest of the value into a field of its
// own. The set is built with an explicit length of 3, since its NUL would otherwise end the
// string.
bool validFieldValue(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

bool isRedirectStatus(int status) {
    // Other 3xx answers, such as 304, are not followed and reach the caller as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Meaningful only once the status and headers of the current answer are in. A 302 without Location
// is not followed and keeps its body. prepareSink() and hopDone() both ask here, so the body that
// is dropped and the hop that follows always agree.
bool willFollowRedirect(const TransferState& t) {
    return t.task->request().redirects == HTTPRequest::Redirects::Follow && isRedirectStatus(t.status) &&
           t.headers.contains("Location");
}

// Names and values are escaped one by one, so an & or = inside them is not taken for a separator:
// the pairs (a b, 1&2) and (c, empty) become a%20b=1%262&c=.
std::string formEncode(CURL* easy, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        char* n = curl_easy_escape(easy, name.data(), static_cast<int>(name.size()));
        char* v = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
        if (n) out += n;
        out += '=';
        if (v) out += v;
        curl_free(n);
        curl_free(v);
    }
    return out;
}

// "bytes 100-199/200" → 100.
std::optional<uint64_t> contentRangeStart(const std::string& value) {
    std::string v = trim(value, " \t");
    if (v.rfind("bytes ", 0) != 0) return std::nullopt;
    size_t pos = 6;
    while (pos < v.size() && v[pos] == ' ') ++pos;
    uint64_t start = 0;
    size_t digits = 0;
    while (pos < v.size() && std::isdigit(static_cast<unsigned char>(v[pos]))) {
        start = start * 10 + static_cast<uint64_t>(v[pos] - '0');
        ++pos;
        ++digits;
    }
    if (!digits || pos >= v.size() || v[pos] != '-') return std::nullopt;
    return start;
}

// write() may take less than it is given, so the loop moves on by what was accepted. On false,
// part of the data may already be in the file.
bool writeAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Whether a partial answer comes from the version the partial file holds: a validator the
// answer names must be the recorded one (servers that ignore If-Range would mix versions).
bool sameVersion(const TransferState& t) {
    // The ETag decides alone when both sides have one: a recorded "v1" against an answered "v2" is
    // a different version even if the dates match. Dates count only without such a pair, and with
    // nothing to compare the answer is accepted.
    auto etag = t.headers.value("ETag");
    if (etag && !t.previousEtag.empty()) return *etag == t.previousEtag;
    auto lastModified = t.headers.value("Last-Modified");
    if (lastModified && !t.previousLastModified.empty()) return *lastModified == t.previousLastModified;
    return true;
}

// Decides what the body of the current answer becomes; false stops the transfer.
bool prepareSink(TransferState& t) {
    // The decision is made once for each hop, at the first body bytes or, for an empty body, in
    // hopDone(). Later calls return the stored verdict until startHop() clears sinkPrepared.
    if (t.sinkPrepared) return !t.failure;
    t.sinkPrepared = true;
    if (willFollowRedirect(t)) {
        // The text of a redirect page must not end up in the download file or in the answer's
        // body.
        t.discardBody = true;
        return true;
    }
    // Data and upload answers collect in memory, so there is no file to position.
    if (t.task->kind() != HTTPTask::Kind::Download) return true;
    uint64_t start = 0;
    t.partialAnswer = false;
    if (t.resuming && t.status == 206 && !sameVersion(t)) {
        // Appending would join two versions in one file. The transfer stops here without a failure
        // set, and hopDone() sends the request again without Range.
        t.restartWhole = true;
        return false;
    }
    if (t.resuming && t.status == 206) {
        auto range = t.headers.value("Content-Range");
        auto first = range ? contentRangeStart(*range) : std::nullopt;
        // With a resume offset of 100, "bytes 100-199/200" fits. "bytes 0-199/200" is refused,
        // since its bytes would land 100 places too far into the file.
        if (!first || *first != t.resumeOffset) {
            t.failure = CurlErrorMap::urlError(URLError::BadServerResponse,
                                               "The server answered a different byte range.", t.url);
            return false;
        }
        start = t.resumeOffset;
        t.partialAnswer = true;
    } else if (t.resuming && t.status == 416) {
        // Nothing is written for a refused range; hopDone() turns this status into an error.
        t.discardBody = true;
        return true;
    }
    // A file already of that size is not truncated: on ext4 a truncation to 0 makes the close
    // write the whole download out, on the thread that runs every transfer.
    struct stat st;
    // start is 0 unless a 206 continues the file, so a 200 that answers a resume request
    // overwrites the partial file from its beginning. With start 500, a file of 500 bytes keeps
    // its size and one of 700 is cut to 500.
    const bool sized = ::fstat(t.fileFd, &st) == 0 && st.st_size == static_cast<off_t>(start);
    if ((!sized && ::ftruncate(t.fileFd, static_cast<off_t>(start)) != 0) ||
        ::lseek(t.fileFd, static_cast<off_t>(start), SEEK_SET) < 0) {
        t.failure = fileError(URLError::CannotWriteToFile, errno, "Cannot write the download", t.url,
                              t.filePath.string());
        return false;
    }
    // Counted from the beginning of the file, with the resumed part included, so that fileBytes
    // can serve as the offset of the next resume.
    t.fileBytes = start;
    t.writeOutStart = start;
    return true;
}

// Starts the disk's write-out of a file's bytes, without waiting for it to end (length 0: to
// the end of the file).
void writeOut(int fd, uint64_t offset, uint64_t length) {
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Hands what the download wrote since the last write-out to the disk, on the engine's
// write-out thread.
void startWriteOut(TransferState& t) {
    // Covers the bytes from the last mark to the end and then moves the mark, so consecutive
    // requests meet without overlapping.
    t.engine->queueWriteOut(t.fileFd, t.writeOutStart, t.fileBytes - t.writeOutStart);
    t.writeOutStart = t.fileBytes;
}

void initCurlOnce() {
    static std::once_flag once;
    // curl_global_init() has to come before other curl calls. call_once makes engines built at the
    // same moment wait for the first one's call to end.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error sessionClosed(const std::string& url) { return CurlErrorMap::urlError(URLError::Cancelled, kSessionClosed, url); }

HTTPResponse sessionClosedResponse(const HTTPTask& task) {
    HTTPResponse response;
    response.url = task.request().url;
    response.error = sessionClosed(response.url);
    return response;
}

}  // namespace

TransferLoop::~TransferLoop() {
    // Parked handles have already left the multi handle. They go first, then the multi handle with
    // the connections it kept open.
    for (CURL* easy : spareEasy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
}

SessionEngine::SessionEngine(Settings settings) : settings_(std::move(settings)) {
    initCurlOnce();
    main_.multi = curl_multi_init();
    // The limit counts per multi handle, so each loop lent to an awaiting thread has its own
    // allowance beside this one.
    curl_multi_setopt(main_.multi, CURLMOPT_MAX_HOST_CONNECTIONS, settings_.maxConnectionsPerHost);
}

// Takes write-outs off the threads that drive transfers, because sync_file_range() can block when
// the disk's queue is full. One thread, started by the first request, runs them in order.
class SessionEngine::WriteOuts {
public:
    // The flag is set under the lock: otherwise run() could test its condition, miss the
    // notification and sleep on while join() waits. The thread exists only if a request was ever
    // queued.
    ~WriteOuts() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void add(int fd, uint64_t offset, uint64_t length) {
        // A copy of the descriptor: the download may close its own before the write-out runs.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // With no descriptor to spare, the write-out runs on the calling thread and so is not
        // lost.
        if (copy < 0) {
            writeOut(fd, offset, length);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            pending_.push_back({copy, offset, length});
            // Started under the lock, so two callers cannot both find it missing.
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

private:
    struct Request {
        // The duplicate made in add(), owned by the request until run() closes it.
        int fd;
        uint64_t offset, length;
    };
    // Runs what is queued, also once stopping, then ends.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // The wait ends for work or for the stop, so an empty queue here means the stop.
            // Checking the queue rather than the flag lets the remaining requests run and their
            // descriptors be closed.
            if (pending_.empty()) return;
            const Request r = pending_.front();
            pending_.erase(pending_.begin());
            // Released during the disk call, so add() does not hold up a transfer behind it.
            lock.unlock();
            writeOut(r.fd, r.offset, r.length);
            ::close(r.fd);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Request> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

SessionEngine::~SessionEngine() { shutdown(); }

void SessionEngine::queueWriteOut(int fd, uint64_t offset, uint64_t length) {
    // Created by the first write-out. Several threads can drive downloads at once, and call_once
    // lets one of them build the object while the others wait.
    std::call_once(writeOutsOnce_, [this] { writeOuts_ = std::make_unique<WriteOuts>(); });
    writeOuts_->add(fd, offset, length);
}

void SessionEngine::startThread() {
    thread_ = std::thread([this] { run(); });
}

// Sets the flag first and then wakes every driver, so each finds it after waking. Tasks on
// awaiting threads are finished by those threads in driveAwaited(), not here. A repeated call is
// harmless: the flag stays set and a joined thread is no longer joinable.
void SessionEngine::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The map holds plain pointers. finish() takes an entry out under this same lock while it
        // still holds a reference, so the tasks seen here are alive.
        for (auto& [id, task] : awaitedRunning_) wake(*task);
    }
    wake();
    // A thread cannot join itself, so a call made on the network thread returns and leaves run()
    // to end on its own.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

// The flag and the queue are handled under one lock. A task is either queued before the stop, and
// run() answers it on its way out, or it finds the engine closed and is answered here.
void SessionEngine::submit(std::shared_ptr<HTTPTask> task) {
    bool closed;
    {
        std::lock_guard lock(mutex_);
        closed = stopping_;
        if (!closed) incoming_.push_back(task);
    }
    if (closed) {
        // Posted after the lock is released, so the engine's mutex is not held while the task
        // takes its own.
        task->postCompletion(sessionClosedResponse(*task), {});
        return;
    }
    wake();
}

// One of the few curl calls allowed from another thread. A wakeup that arrives before the poll
// makes that poll return at once, so work queued just before the thread goes to sleep is not
// missed.
void SessionEngine::wake() { curl_multi_wakeup(main_.multi); }

void SessionEngine::wake(const HTTPTask& task) {
    // Set while an awaiting thread drives the task in its own loop; waking the network thread
    // would not reach that poll.
    if (void* multi = task.drivenBy_.load()) curl_multi_wakeup(static_cast<CURLM*>(multi));
    else wake();
}

void SessionEngine::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        // The network thread reads this flag in its next round and marks its own tasks there.
        // Tasks of awaiting threads are marked directly below, since run() does not step their
        // loops.
        cancelAll_ = true;
        for (auto& [id, task] : awaitedRunning_) {
            task->cancelled_ = true;
            wake(*task);
        }
    }
    wake();
}

// A parked loop is preferred because its multi handle may still hold open connections, which
// spares the next awaited request a new connect.
TransferLoop* SessionEngine::takeLoop() {
    std::lock_guard lock(mutex_);
    if (!spareLoops_.empty()) {
        TransferLoop* loop = spareLoops_.back();
        spareLoops_.pop_back();
        return loop;
    }
    auto loop = std::make_unique<TransferLoop>();
    loop->multi = curl_multi_init();
    curl_multi_setopt(loop->multi, CURLMOPT_MAX_HOST_CONNECTIONS, settings_.maxConnectionsPerHost);
    // loops_ owns the loops and the other lists hold plain pointers. The objects live on the heap,
    // so those pointers stay valid when the vector grows.
    loops_.push_back(std::move(loop));
    return loops_.back().get();
}

// The loop must have no active task, and the caller must not touch it afterwards: another thread
// may take it as soon as the lock is released.
void SessionEngine::giveBackLoop(TransferLoop* loop) {
    std::lock_guard lock(mutex_);
    spareLoops_.push_back(loop);
}

void SessionEngine::beginAwaited(const std::shared_ptr<HTTPTask>& task) {
    bool closed;
    {
        std::lock_guard lock(mutex_);
        closed = stopping_;
        if (!closed) awaitedRunning_[task->identifier()] = task.get();
    }
    if (closed) {
        task->postCompletion(sessionClosedResponse(*task), {});
        return;
    }
    TransferLoop* loop = takeLoop();
    // Set before the transfer begins, so that a cancel from another thread wakes the poll of this
    // loop.
    task->drivenBy_ = loop->multi;
    task->loop_ = loop;
    // May finish the task at once, for instance for a URL that does not parse. The loop is then
    // empty, and the next driveAwaited() gives it back.
    beginTask(*loop, task);
}

// Makes one step and at most one poll, then returns to await(), which runs what is due and calls
// again. It needs loop_ to be set.
void SessionEngine::driveAwaited(HTTPTask& task, SteadyClock::time_point deadline) {
    TransferLoop& loop = *task.loop_;
    bool stop;
    {
        std::lock_guard lock(mutex_);
        stop = stopping_;
    }
    // cancelAll() marks the tasks driven here itself.
    step(loop, false, stop);
    // The task has ended. Clearing loop_ tells await() that nothing is left to drive and that it
    // can drop its engine reference.
    if (loop.active.empty()) {
        task.loop_ = nullptr;
        giveBackLoop(&loop);
        return;
    }
    // The callbacks are waiting for this very thread, so sleeping in the poll would only delay
    // them.
    if (task.hasDue()) return;
    auto now = SteadyClock::now();
    if (now >= deadline) return;
    // Rounded up: with 0.4 ms left the cast gives 0, and polling for 0 ms would spin until the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(loop.multi, nullptr, 0, static_cast<int>(std::min<int64_t>(pollTimeoutMs(loop, now), left)),
                    nullptr);
}

// Called by the thread that drove the loop, which must not use it afterwards. The transfer goes on
// in the same loop, so its connection and curl state are kept.
void SessionEngine::handOver(HTTPTask& task) {
    TransferLoop* loop = std::exchange(task.loop_, nullptr);
    if (!loop) return;
    task.drivenBy_ = nullptr;  // a cancel now wakes the network thread
    bool closed;
    {
        std::lock_guard lock(mutex_);
        closed = stopping_;
        // Queued only while the engine is open, since run() empties this list under the same lock
        // in which it reads the stop. Once closed, nobody may come for the loop, so its task is
        // finished below on the calling thread.
        if (!closed) handedOver_.push_back(loop);
    }
    if (!closed) {
        wake();
        return;
    }
    step(*loop, false, true);
    giveBackLoop(loop);
}

// Each round takes over what other threads left under the lock, works without the lock, and then
// sleeps until a wakeup, network activity or the timeout.
void SessionEngine::run() {
    for (;;) {
        std::vector<std::shared_ptr<HTTPTask>> incoming;
        bool stop;
        bool cancelEverything;
        {
            std::lock_guard lock(mutex_);
            incoming.swap(incoming_);
            // driving_ is touched by this thread alone and needs no lock; handedOver_ is the
            // shared list that feeds it.
            for (TransferLoop* loop : handedOver_) driving_.push_back(loop);
            handedOver_.clear();
            stop = stopping_;
            cancelEverything = std::exchange(cancelAll_, false);
        }
        if (stop) {
            // These tasks have no transfer state yet, so they are answered directly and not
            // through finish().
            for (auto& task : incoming) task->postCompletion(sessionClosedResponse(*task), {});
            break;
        }
        for (auto& task : incoming) beginTask(main_, task);
        step(main_, cancelEverything, false);

        for (size_t i = 0; i < driving_.size();) {
            TransferLoop* loop = driving_[i];
            step(*loop, cancelEverything, false);
            if (!loop->active.empty()) {
                ++i;
                continue;
            }
            // The index stays where it is after an erase, because the next loop has moved into
            // this place.
            driving_.erase(driving_.begin() + static_cast<std::ptrdiff_t>(i));
            giveBackLoop(loop);
        }
        int timeout = pollTimeoutMs(main_, SteadyClock::now());
        // The poll below watches main_ alone, so traffic on a handed-over loop does not end it.
        // The shorter bound makes sure those loops are stepped regularly.
        if (!driving_.empty()) timeout = std::min(timeout, kHandedOverPollMs);
        curl_multi_poll(main_.multi, nullptr, 0, timeout, nullptr);
    }
    {
        std::lock_guard lock(mutex_);
        for (TransferLoop* loop : handedOver_) driving_.push_back(loop);
        handedOver_.clear();
    }
    // With stopping set, step() finishes each active task with the closed error, so those that had
    // begun still get their completion.
    step(main_, false, true);
    for (TransferLoop* loop : driving_) step(*loop, false, true);
}

// One round for one loop, on the thread that drives it: finish what was cancelled, let curl move
// data, handle the transfers that ended, then look at the time limits.
void SessionEngine::step(TransferLoop& loop, bool cancelEverything, bool stopping) {
    // Collected first, because finish() erases from loop.active and would invalidate the iteration
    // above it.
    std::vector<std::shared_ptr<HTTPTask>> cancelled;
    for (auto& [id, task] : loop.active) {
        if (cancelEverything) task->cancelled_ = true;
        if (stopping || task->isCancelled()) cancelled.push_back(task);
    }
    for (auto& task : cancelled) {
        const std::string& url = task->transfer_->url;
        // url refers into the transfer state that finish() destroys; the error is built from it
        // before the call begins.
        finish(task, stopping ? sessionClosed(url) : CurlErrorMap::urlError(URLError::Cancelled, "cancelled", url));
    }
    if (loop.active.empty()) return;

    int running = 0;
    // Does what is possible now without waiting; the waiting is left to curl_multi_poll() in the
    // callers.
    curl_multi_perform(loop.multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(loop.multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Copied at once, as the message is no longer valid after hopDone() has removed the
        // handle.
        CURLcode result = msg->data.result;
        TransferState* state = nullptr;
        // The pointer startHop() stored with CURLOPT_PRIVATE leads from the curl handle back to
        // the transfer.
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&state));
        if (!state) continue;
        auto it = loop.active.find(state->task->identifier());
        if (it == loop.active.end()) continue;
        // A copy of the pointer and not a reference to the map entry, which finish() may erase
        // during hopDone().
        auto task = it->second;
        hopDone(task, result);
    }
    checkDeadlines(loop, SteadyClock::now());
}

int SessionEngine::pollTimeoutMs(const TransferLoop& loop, SteadyClock::time_point now) {
    // With nothing in flight only a new task (which wakes the loop) or libcurl's own timer
    // (which curl_multi_poll keeps) needs the thread: it sleeps the long bound.
    auto wait = loop.active.empty() ? std::chrono::milliseconds(kIdlePollMs) : std::chrono::milliseconds(1000);
    // The nearest limit of all tasks sets the sleep. A request with a 30 s timeout that began 29.8
    // s ago lowers it from 1000 ms to 200 ms.
    for (const auto& [id, task] : loop.active) {
        const auto& request = task->request();
        const auto& t = *task->transfer_;
        if (request.timeout.count() > 0) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      t.started + request.timeout - now));
        }
        if (request.idleTimeout.count() > 0) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      t.lastActivity + request.idleTimeout - now));
        }
    }
    // One more millisecond makes up for the cast cutting off fractions, so the thread does not
    // wake just before a limit. A limit already passed gives a negative wait, which becomes 1.
    return static_cast<int>(std::max<int64_t>(wait.count() + 1, 1));
}

// The total limit counts from t.started, which redirects do not renew. The idle limit counts from
// lastActivity, which the curl callbacks and each new hop move forward. A limit of zero is
// switched off.
void SessionEngine::checkDeadlines(TransferLoop& loop, SteadyClock::time_point now) {
    std::vector<std::shared_ptr<HTTPTask>> expired;
    for (const auto& [id, task] : loop.active) {
        const auto& request = task->request();
        const auto& t = *task->transfer_;
        bool total = request.timeout.count() > 0 && now - t.started >= request.timeout;
        bool idle = request.idleTimeout.count() > 0 && now - t.lastActivity >= request.idleTimeout;
        if (total || idle) expired.push_back(task);
    }
    // The expired tasks were gathered first because finish() changes loop.active.
    for (auto& task : expired) {
        finish(task, CurlErrorMap::urlError(URLError::TimedOut, "The request timed out.", task->transfer_->url));
    }
}

// Attaches the transfer state and enters the task in the loop before any check, so that each
// refusal below can leave through finish() like a transfer that ran.
void SessionEngine::beginTask(TransferLoop& loop, const std::shared_ptr<HTTPTask>& task) {
    auto state = std::make_unique<TransferState>();
    TransferState& t = *state;
    const HTTPRequest& request = task->request();
    t.engine = this;
    t.loop = &loop;
    t.task = task.get();
    t.url = request.url;
    t.method = request.method;
    t.requestHeaders = request.headers;
    t.started = t.lastActivity = SteadyClock::now();
    task->transfer_ = std::move(state);
    loop.active[task->identifier()] = task;

    // A cancel may have arrived between the start and this point; the flag is looked at before any
    // file or connection is opened.
    if (task->isCancelled()) {
        finish(task, CurlErrorMap::urlError(URLError::Cancelled, "cancelled", t.url));
        return;
    }
    auto parts = URLParts::parse(t.url);
    if (!parts) {
        finish(task, CurlErrorMap::urlError(URLError::BadURL, "The URL is not valid.", t.url));
        return;
    }
    if (parts->scheme != "http" && parts->scheme != "https") {
        finish(task, CurlErrorMap::urlError(URLError::UnsupportedURL, "Only http and https are supported.", t.url));
        return;
    }
    // The method is written into the request line, so it has to be a single token.
    if (!validToken(t.method)) {
        finish(task, CurlErrorMap::urlError(URLError::BadURL, "The request method is not valid.", t.url));
        return;
    }
    if (parts->hostIsReservedInvalid()) {
        finish(task, CurlErrorMap::urlError(URLError::CannotFindHost, "The host name is reserved as invalid.", t.url));
        return;
    }

    if (task->kind() == HTTPTask::Kind::Download) {
        const auto& dir = settings_.downloadDirectory;
        // Made private once; made again when a file cannot be created in it because it is gone.
        auto prepareDirectory = [&] {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            ::chmod(dir.c_str(), 0700);
            downloadDirectoryReady_ = true;
        };
        if (!downloadDirectoryReady_) prepareDirectory();
        if (task->resume_) {
            const ResumeData& resume = *task->resume_;
            auto partial = resume.partialFile.lexically_normal();
            struct stat st {};
            // The record can come back from stored text, so its path counts only if, once
            // normalised, it names a download- file directly in this folder. With the folder /d,
            // /d/x/../download-a qualifies and /d/x/download-a does not.
            bool inside = partial.parent_path() == dir.lexically_normal() &&
                          partial.filename().string().rfind("download-", 0) == 0;
            // lstat() and O_NOFOLLOW keep a symbolic link from being taken for the file. A file
            // shorter than the offset is refused too, as the bytes before the offset would be
            // incomplete.
            if (inside && ::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_size) >= resume.offset) {
                t.fileFd = ::open(partial.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            }
            // If the partial file cannot be used, this is not an error: the download starts whole,
            // in a new file.
            if (t.fileFd >= 0) {
                t.filePath = partial;
                t.resumeOffset = resume.offset;
                t.resumeValidator = resume.ifRangeValidator();
                t.previousEtag = resume.etag;
                t.previousLastModified = resume.lastModified;
                // Without a validator the rest cannot be asked for safely: start over.
                t.resuming = !t.resumeValidator.empty() && resume.offset > 0;
            }
        }
        if (t.fileFd < 0) {
            std::string pattern = (dir / "download-XXXXXX").string();
            t.fileFd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (t.fileFd < 0 && errno == ENOENT) {
                prepareDirectory();
                // mkostemp() writes into the pattern, so the retry gets a fresh one. After success
                // the pattern holds the real file name.
                pattern = (dir / "download-XXXXXX").string();
                t.fileFd = ::mkostemp(pattern.data(), O_CLOEXEC);
            }
            if (t.fileFd < 0) {
                finish(task, fileError(URLError::CannotCreateFile, errno, "Cannot create the download file", t.url,
                                       pattern));
                return;
            }
            t.filePath = pattern;
        }
    }
    if (auto error = startHop(*task)) finish(task, std::move(*error));
}

// Sends one request: the first, the next one of a redirect, or a restart. What belonged to the
// previous answer is cleared, while the URL, method, headers, resume data and download file carry
// over. The handle must be out of the multi handle by now. The caller passes a returned error to
// finish().
std::optional<Error> SessionEngine::startHop(HTTPTask& task) {
    TransferState& t = *task.transfer_;
    const HTTPRequest& request = task.request();
    if (t.easy) {
        // Comes before the mime parts and header list are freed, because the handle's options
        // still point at them.
        curl_easy_reset(t.easy);
    } else {
        t.easy = takeEasy(*t.loop);
        if (!t.easy) return CurlErrorMap::error(CURLE_FAILED_INIT, "", t.url);
    }
    if (t.mime) curl_mime_free(t.mime);
    t.mime = nullptr;
    if (t.headerList) curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
    // The body file is closed here and opened again below, so each hop sends its body from the
    // beginning.
    t.closeBody();
    t.bodyBytes.clear();
    t.bodyPos = 0;
    t.bodySuffix.clear();
    t.bodySuffixPos = 0;
    t.bodyFileLength = 0;
    t.bodySize = -1;
    t.status = 0;
    t.headers.clear();
    t.cookiesStored = false;
    t.body.clear();
    t.sinkPrepared = false;
    t.discardBody = false;
    t.errorText[0] = '\0';

    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    // Stops curl from using signals for its timeouts, which would affect the whole process while
    // several threads run transfers.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // hopDone() follows redirects itself; if curl did, the checks of scheme and host and the
    // changes to the headers would be skipped.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);  // curl's default, kept explicit
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &SessionEngine::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &SessionEngine::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Downloads into files take the body in large pieces: fewer reads and writes per byte.
    if (t.task->kind() == HTTPTask::Kind::Download) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
    // Curl calls onProgress() only while this option is 0.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &SessionEngine::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    if (!settings_.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.userAgent.c_str());

    // Header fields: the session's, then the request's (which win), then our own.
    HTTPHeaders fields;
    for (const auto& [name, value] : settings_.additionalHeaders.fields()) {
        // A request field replaces the session's field of the same name instead of being sent
        // beside it.
        if (!t.requestHeaders.contains(name)) fields.add(name, value);
    }
    for (const auto& [name, value] : t.requestHeaders.fields()) fields.add(name, value);
    // The empty string offers every encoding this curl knows and has curl decode the answer.
    // Downloads are left out, because decoded bytes in the file would not match the offsets that
    // Range counts. A caller who sets the field gets the body undecoded.
    if (task.kind() != HTTPTask::Kind::Download && !fields.contains("Accept-Encoding")) {
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    }
    const auto& jar = settings_.cookieJar;
    // A Cookie field set on the request takes the jar's place. The jar is asked for the URL of
    // this hop, so a redirect gets the cookies of its own target.
    if (jar && request.useCookies && !fields.contains("Cookie")) {
        if (auto cookie = jar->cookieHeader(t.url)) fields.add("Cookie", *cookie);
    }
    if (request.noCache) {
        fields.set("Cache-Control", "no-cache");
        fields.set("Pragma", "no-cache");
    }
    if (t.resuming) {
        // An offset of 1000 gives bytes=1000-, everything from there on. If-Range has a server
        // whose file has changed send a whole 200 instead, which prepareSink() then writes from
        // position 0.
        fields.set("Range", "bytes=" + std::to_string(t.resumeOffset) + "-");
        fields.set("If-Range", t.resumeValidator);
    }

    // sendBody becomes false once a redirect has turned the request into a GET.
    bool body = t.sendBody && request.bodyKind() != HTTPRequest::BodyKind::None;
    // Curl's post mode already sends POST. Any other name, such as PUT, is laid over it and the
    // body is sent the same way.
    bool customMethod = t.method != "POST";
    if (body) {
        switch (request.bodyKind()) {
        case HTTPRequest::BodyKind::Bytes:
            t.bodyBytes = request.bodyBytes();
            t.bodySize = static_cast<int64_t>(t.bodyBytes.size());
            break;
        case HTTPRequest::BodyKind::Form:
            t.bodyBytes = formEncode(e, request.formFields());
            t.bodySize = static_cast<int64_t>(t.bodyBytes.size());
            if (!fields.contains("Content-Type")) fields.add("Content-Type", "application/x-www-form-urlencoded");
            break;
        case HTTPRequest::BodyKind::File: {
            const auto& path = request.bodyFile();
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                // Saved before close(), which may overwrite it.
                int err = errno;
                if (fd >= 0) ::close(fd);
                return fileError(err == ENOENT ? URLError::FileDoesNotExist : URLError::NoPermissionsToReadFile, err,
                                 "Cannot read the upload file", t.url, path.string());
            }
            if (S_ISDIR(st.st_mode)) {
                ::close(fd);
                return fileError(URLError::FileIsDirectory, EISDIR, "Cannot read the upload file", t.url,
                                 path.string());
            }
            uint64_t size = static_cast<uint64_t>(st.st_size);
            uint64_t offset = request.bodyFileOffset();
            // Refused before anything is sent, since the announced length could not be met. In a
            // file of 1000 bytes, offset 900 with length 200 reaches 1100 and fails; offset 1000
            // without a length is an empty range.
            if (offset > size || (request.bodyFileLength() && offset + *request.bodyFileLength() > size)) {
                ::close(fd);
                return fileError(URLError::NoPermissionsToReadFile, ERANGE, "The upload range lies outside the file",
                                 t.url, path.string());
            }
            t.bodyFd = fd;
            t.bodyFileStart = offset;
            t.bodyFileLength = request.bodyFileLength().value_or(size - offset);
            t.bodyRemaining = t.bodyFileLength;
            t.bodyBytes = request.bodyPrefix();
            t.bodySuffix = request.bodySuffix();
            // The length announced to the server covers all three pieces: a prefix of 50 bytes, a
            // range of 1000 and a suffix of 20 make 1070.
            t.bodySize = static_cast<int64_t>(t.bodyBytes.size() + t.bodyFileLength + t.bodySuffix.size());
            if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
                return fileError(URLError::NoPermissionsToReadFile, errno, "Cannot read the upload file", t.url,
                                 path.string());
            }
            break;
        }
        case HTTPRequest::BodyKind::Multipart: {
            t.mime = curl_mime_init(e);
            for (const auto& part : request.multipartParts()) {
                curl_mimepart* p = curl_mime_addpart(t.mime);
                curl_mime_name(p, part.name.c_str());
                if (part.isFile()) {
                    int fd = ::open(part.filePath.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) {
                        int err = errno;
                        return fileError(err == ENOENT ? URLError::FileDoesNotExist : URLError::NoPermissionsToReadFile,
                                         err, "Cannot read the upload file", t.url, part.filePath.string());
                    }
                    struct stat st {};
                    // A regular file has a known size and is read through the descriptor just
                    // opened. Anything else, such as a pipe, is left to curl by its path.
                    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                        auto* file = new MimeFile{fd};
                        curl_mime_data_cb(p, static_cast<curl_off_t>(st.st_size), &readMimeFile, &seekMimeFile,
                                          &freeMimeFile, file);
                        if (part.contentType.empty())
                            curl_mime_type(p, fileContentType(part.fileName, part.filePath.string()));
                    } else {
                        ::close(fd);
                        curl_mime_filedata(p, part.filePath.c_str());
                    }
                    // Set after curl_mime_filedata(), which puts in a file name of its own taken
                    // from the path.
                    curl_mime_filename(p, part.fileName.c_str());
                } else {
                    // Passed with its size, so a value may contain NUL bytes.
                    curl_mime_data(p, part.value.data(), part.value.size());
                }
                if (!part.contentType.empty()) curl_mime_type(p, part.contentType.c_str());
            }
            curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
            break;
        }
        case HTTPRequest::BodyKind::None:
            break;
        }
        if (request.bodyKind() != HTTPRequest::BodyKind::Multipart) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // A known size makes curl send Content-Length; without it the body would go out
            // chunked.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodySize));
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &SessionEngine::onRead);
            curl_easy_setopt(e, CURLOPT_READDATA, &t);
            // Curl calls this to send the body again, for example when a reused connection turns
            // out to be closed. The plus sign turns the lambda into a plain function pointer,
            // which the variadic curl_easy_setopt() needs.
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, +[](void* user, curl_off_t offset, int origin) -> int {
                auto* s = static_cast<TransferState*>(user);
                if (origin != SEEK_SET || offset < 0 || offset > s->bodySize) return CURL_SEEKFUNC_CANTSEEK;
                if (s->bodyFd >= 0) {
                    // Prefix, then the file's range, then the suffix.
                    const auto at = static_cast<uint64_t>(offset);
                    const uint64_t prefix = s->bodyBytes.size();
                    // Maps a body offset to the three pieces. With a prefix of 50, a range of 1000
                    // and a suffix of 20, offset 60 skips the prefix and 10 file bytes, leaving
                    // 990. Offset 1060 uses up the file and starts the suffix at 10.
                    const uint64_t inFile = at < prefix ? 0 : std::min(at - prefix, s->bodyFileLength);
                    if (::lseek(s->bodyFd, static_cast<off_t>(s->bodyFileStart + inFile), SEEK_SET) < 0) {
                        return CURL_SEEKFUNC_FAIL;
                    }
                    s->bodyPos = static_cast<size_t>(std::min(at, prefix));
                    s->bodyRemaining = s->bodyFileLength - inFile;
                    s->bodySuffixPos = at < prefix + s->bodyFileLength ? 0 : static_cast<size_t>(at - prefix - s->bodyFileLength);
                } else {
                    s->bodyPos = static_cast<size_t>(offset);
                }
                return CURL_SEEKFUNC_OK;
            });
            curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
            // The empty value becomes "Content-Type:" in the list below, which keeps curl from
            // adding its default form type to a body of unknown kind.
            if (!fields.contains("Content-Type")) fields.add("Content-Type", "");
        }
        if (customMethod) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    } else if (t.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t.method == "HEAD") {
        // Makes the request a HEAD and tells curl not to wait for a body, which such an answer
        // does not carry even when it states a length.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (t.method == "POST" || t.method == "PUT" || t.method == "PATCH") {
        // An empty body still says Content-Length: 0.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        if (customMethod) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
        if (!fields.contains("Content-Type")) fields.add("Content-Type", "");
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
    // Keeps curl from adding Expect: 100-continue, after which it would hold the body back until
    // the server answers or a timeout passes.
    if (!fields.contains("Expect")) fields.add("Expect", "");

    for (const auto& [name, value] : fields.fields()) {
        // Checked after all sources are merged, so fields from the session and the cookie jar are
        // covered as well as the request's.
        if (!validToken(name) || !validFieldValue(value)) {
            return CurlErrorMap::urlError(URLError::BadURL, "A request header field is not valid.", t.url);
        }
        // "Name;" sends an empty value, "Name:" removes a field curl would add.
        std::string line = value.empty() ? name + (name == "Content-Type" || name == "Expect" ? ":" : ";")
                                         : name + ": " + value;
        // On failure curl returns null and leaves the old list alone; it stays in t.headerList and
        // can still be freed.
        curl_slist* next = curl_slist_append(t.headerList, line.c_str());
        if (!next) return CurlErrorMap::error(CURLE_OUT_OF_MEMORY, "", t.url);
        t.headerList = next;
    }
    // Curl keeps the pointer and does not copy the list, so t has to hold it until the transfer is
    // over or the handle is reset.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    t.lastActivity = SteadyClock::now();
    CURLMcode added = curl_multi_add_handle(t.loop->multi, e);
    if (added != CURLM_OK) {
        return CurlErrorMap::urlError(URLError::Unknown, curl_multi_strerror(added), t.url);
    }
    return std::nullopt;
}

CURL* SessionEngine::takeEasy(TransferLoop& loop) {
    // Can return null, which startHop() reports as a failed initialisation.
    if (loop.spareEasy.empty()) return curl_easy_init();
    CURL* easy = loop.spareEasy.back();
    loop.spareEasy.pop_back();
    return easy;
}

void SessionEngine::keepEasy(TransferState& t) {
    // With enough spares parked the handle stays in t. It must have left the multi handle before
    // this call.
    if (!t.easy || t.loop->spareEasy.size() >= kSpareEasyHandles) return;
    // Reset before what its options point at is freed; its connection stays with the multi handle.
    CURL* easy = std::exchange(t.easy, nullptr);
    curl_easy_reset(easy);
    t.releaseCurl();
    t.loop->spareEasy.push_back(easy);
}

// Decides what follows when curl reports a transfer as done: a restart, the next redirect hop, or
// the end. The order of the checks matters. A callback that stops a transfer leaves curl with a
// mere write or abort error, so restartWhole and t.failure, which hold the real reason, are looked
// at before curlResult.
void SessionEngine::hopDone(const std::shared_ptr<HTTPTask>& task, int curlResult) {
    TransferState& t = *task->transfer_;
    // The handle has to leave the multi handle before startHop() may reset and add it again.
    curl_multi_remove_handle(t.loop->multi, t.easy);
    // Without body bytes onWrite() did not run. The sink still has to be decided, for example to
    // cut a reused partial file to the right length.
    if (!t.restartWhole && !t.failure && curlResult == CURLE_OK && !t.sinkPrepared) {
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        t.status = static_cast<int>(code);
        if (!willFollowRedirect(t)) prepareSink(t);  // an empty body: decide now
    }
    if (t.restartWhole) {
        // Once, without Range: the next answer is the whole current version.
        t.restartWhole = false;
        t.resuming = false;
        t.partialAnswer = false;
        if (auto error = startHop(*task)) finish(task, std::move(*error));
        return;
    }
    if (t.failure) {
        finish(task, t.failure);
        return;
    }
    if (curlResult != CURLE_OK) {
        long osErrno = 0;
        long requestSize = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osErrno);
        // A size above zero means that request bytes had gone out before the failure, which the
        // error map is told along with the system's errno.
        curl_easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &requestSize);
        finish(task, CurlErrorMap::error(curlResult, t.errorText, t.url, static_cast<int>(osErrno), requestSize > 0));
        return;
    }
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.status = static_cast<int>(code);
    const HTTPRequest& request = task->request();

    if (willFollowRedirect(t)) {
        // With maxRedirects 5 the fifth redirect is followed and the sixth makes the count 6 and
        // fails. With 0 the first one already fails.
        if (++t.redirects > request.maxRedirects) {
            finish(task, CurlErrorMap::urlError(URLError::HTTPTooManyRedirects, "Too many redirects.", t.url));
            return;
        }
        auto next = URLParts::resolve(t.url, *t.headers.value("Location"));
        auto nextParts = next ? URLParts::parse(*next) : std::nullopt;
        if (!nextParts) {
            finish(task, CurlErrorMap::urlError(URLError::BadServerResponse, "The redirect location is not valid.", t.url));
            return;
        }
        if (nextParts->scheme != "http" && nextParts->scheme != "https") {
            finish(task, CurlErrorMap::urlError(URLError::UnsupportedURL, "The redirect leaves http.", t.url));
            return;
        }
        if (nextParts->hostIsReservedInvalid()) {
            finish(task, CurlErrorMap::urlError(URLError::CannotFindHost, "The host name is reserved as invalid.", t.url));
            return;
        }
        auto here = URLParts::parse(t.url);
        // A 303 turns every method but HEAD into GET, while 301 and 302 do so for POST alone. A
        // 307 or 308 repeats method and body. The two content fields would describe a body that is
        // no longer sent.
        if ((t.status == 303 && t.method != "HEAD") || ((t.status == 301 || t.status == 302) && t.method == "POST")) {
            t.method = "GET";
            t.sendBody = false;
            t.requestHeaders.remove("Content-Type");
            t.requestHeaders.remove("Content-Length");
        }
        if (!here || here->host != nextParts->host || here->port != nextParts->port ||
            here->scheme != nextParts->scheme) {
            // Credentials the caller set by hand do not travel to another origin.
            t.requestHeaders.remove("Authorization");
            t.requestHeaders.remove("Cookie");
        }
        t.url = *next;
        if (auto error = startHop(*task)) finish(task, std::move(*error));
        return;
    }

    if (!prepareSink(t)) {
        finish(task, t.failure);
        return;
    }
    // finish() does not count a 416 as resumable and removes the partial file, so a later attempt
    // starts from nothing.
    if (task->kind() == HTTPTask::Kind::Download && t.resuming && t.status == 416) {
        Error e = CurlErrorMap::urlError(URLError::BadServerResponse, "The server refused the requested range.", t.url);
        e.setInfo("HTTPStatus", "416");
        finish(task, e);
        return;
    }
    // An HTTP status such as 404 is no error at this level: the answer is delivered with its
    // status and body, and the caller judges it.
    finish(task, std::nullopt);
}

// The way out for every task that entered a loop. It takes the task out of the shared lists first,
// then releases curl and the file, and posts the completion last, because the receiver may run at
// once on another thread.
void SessionEngine::finish(const std::shared_ptr<HTTPTask>& task, std::optional<Error> error) {
    TransferLoop& loop = *task->transfer_->loop;
    auto it = loop.active.find(task->identifier());
    if (it == loop.active.end()) return;
    // Keeps the task alive after its map entry is gone, for the rest of this function.
    std::shared_ptr<HTTPTask> keep = it->second;
    loop.active.erase(it);
    // Loops other than main_ carry tasks begun by beginAwaited(), also after a hand-over, and only
    // those are listed in awaitedRunning_.
    if (&loop != &main_) {
        std::lock_guard lock(mutex_);
        awaitedRunning_.erase(task->identifier());
    }
    std::unique_ptr<TransferState> state = std::move(task->transfer_);
    TransferState& t = *state;
    // After hopDone() the handle is already out and this does nothing. A cancel or timeout arrives
    // with the handle still in the multi handle.
    if (t.easy) curl_multi_remove_handle(loop.multi, t.easy);
    keepEasy(t);

    HTTPResponse response;
    response.status = t.status;
    response.headers = std::move(t.headers);
    response.url = t.url;
    response.error = error;
    std::filesystem::path removeAfter;
    if (task->kind() == HTTPTask::Kind::Download) {
        // What is left of a finished download goes to the disk here, beside the other transfers:
        // the file system would otherwise write it out inside the rename that puts the file in
        // place, under a lock that every rename between folders of that disk takes. The whole
        // file: it also takes the write-outs still queued (pages already on their way are skipped).
        if (!error && t.fileFd >= 0 && t.fileBytes > 0) writeOut(t.fileFd, 0, 0);
        // Closed before the completion is posted, which may move the file at once.
        t.closeFile();
        if (!t.filePath.empty()) {
            if (!error) {
                response.file = t.filePath;
                // drain() deletes this path after the completion has run. If the completion moved
                // the file elsewhere, nothing is left there to delete.
                removeAfter = t.filePath;
            } else {
                bool cancelled = error->code() == URLError::Cancelled;
                // A timeout or network error keeps what can be resumed. A cancel does so only when
                // it came through cancelKeepingResumeData().
                bool keep = !cancelled || task->keepResumeOnCancel_.load();
                if (t.resuming && !t.sinkPrepared) {
                    // No answer came: the partial file and its resume data stay as they were.
                    if (keep) {
                        ResumeData data = *task->resume_;
                        data.partialFile = t.filePath;
                        response.resumeData = std::move(data);
                    } else {
                        std::error_code ec;
                        std::filesystem::remove(t.filePath, ec);
                    }
                    state.reset();
                    task->postCompletion(std::move(response), {});
                    return;
                }
                std::string etag = response.headers.value("ETag").value_or("");
                std::string lastModified = response.headers.value("Last-Modified").value_or("");
                // A 206 may leave out the validators. The recorded ones still apply, because
                // sameVersion() found nothing that contradicts them.
                if (t.partialAnswer) {
                    if (etag.empty()) etag = t.previousEtag;
                    if (lastModified.empty()) lastModified = t.previousLastModified;
                }
                // Bytes from any status other than 200 or 206, such as the page of a 404, are not
                // part of the file, and without a validator a later Range could not be tied to
                // this version. In those cases the file is removed.
                bool resumable = t.fileBytes > 0 && (t.status == 200 || t.status == 206) &&
                                 (!etag.empty() || !lastModified.empty()) && keep;
                if (resumable) {
                    ResumeData data;
                    // The URL first asked for and not the redirect's target, so resuming goes
                    // through the redirects again.
                    data.url = task->request().url;
                    // A position in the file: a download resumed at 1000 that received 500 more
                    // bytes records 1500.
                    data.offset = t.fileBytes;
                    data.etag = etag;
                    data.lastModified = lastModified;
                    data.partialFile = t.filePath;
                    response.resumeData = std::move(data);
                } else {
                    std::error_code ec;
                    std::filesystem::remove(t.filePath, ec);
                }
            }
        }
    } else {
        response.body = std::move(t.body);
    }
    state.reset();
    task->postCompletion(std::move(response), std::move(removeAfter));
}

// Curl passes one header line at a time, including the status line and the blank line that ends a
// block. Each path returns the full length, since any other count makes curl abort the transfer.
size_t SessionEngine::onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TransferState*>(user);
    size_t len = size * count;
    t.lastActivity = SteadyClock::now();
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Several blocks can arrive for one request, such as a 100 before the 200. Each status line
    // starts over, so the last block's status and headers remain.
    if (line.rfind("HTTP/", 0) == 0) {
        size_t space = line.find(' ');
        t.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
        t.headers.clear();
        t.cookiesStored = false;
        return len;
    }
    if (line.empty()) {
        const auto& jar = t.engine->settings_.cookieJar;
        // Stored at the blank line, when all fields are known, and for redirects too, so the next
        // hop can already send the new cookies. The flag keeps a further blank line of the same
        // answer, as after trailers, from storing them again.
        if (jar && t.task->request().useCookies && !t.cookiesStored && t.status >= 200) {
            jar->storeResponseHeaders(t.headers, t.url);
            t.cookiesStored = true;
        }
        return len;
    }
    if (line[0] == ' ' || line[0] == '\t') return len;  // obsolete line folding: ignored
    size_t colon = line.find(':');
    // Lines without a name before the colon are skipped and do not fail the transfer.
    if (colon == std::string::npos || colon == 0) return len;
    t.headers.add(trim(line.substr(0, colon), " \t"), trim(line.substr(colon + 1), " \t"));
    return len;
}

// Receives body bytes for the file or for memory. Returning less than len stops the transfer, and
// hopDone() then finds the reason in restartWhole or t.failure.
size_t SessionEngine::onWrite(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TransferState*>(user);
    size_t len = size * count;
    t.lastActivity = SteadyClock::now();
    if (!prepareSink(t)) return 0;
    // Reports the bytes as taken, so the transfer can end normally and the connection stays
    // usable.
    if (t.discardBody) return len;
    if (t.task->kind() == HTTPTask::Kind::Download) {
        if (!writeAll(t.fileFd, data, len)) {
            t.failure = fileError(URLError::CannotWriteToFile, errno ? errno : EIO, "Cannot write the download",
                                  t.url, t.filePath.string());
            return 0;
        }
        t.fileBytes += len;
        // A long download goes to the disk while it arrives: the write-out the file system makes
        // when the file replaces its placeholder then finds little left to do.
        if (t.fileBytes - t.writeOutStart >= kWriteOutBytes) startWriteOut(t);
    } else {
        // Tested before appending: with a limit of 100 and 90 bytes held, 20 more are refused,
        // while 10 more still fit.
        if (t.body.size() + len > t.engine->settings_.maxBodySize) {
            t.failure = CurlErrorMap::urlError(URLError::DataLengthExceedsMaximum,
                                               "The answer is longer than this session keeps.", t.url);
            // The swap gives the memory back at once, whereas clear() would keep the capacity.
            std::string().swap(t.body);
            return 0;
        }
        t.body.append(data, len);
    }
    return len;
}

// Serves the request body to curl. A file body goes out as prefix, file range and suffix, and each
// call serves one of these pieces; a short count is fine, since curl asks again. Returning 0 ends
// the body.
size_t SessionEngine::onRead(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TransferState*>(user);
    size_t want = size * count;
    t.lastActivity = SteadyClock::now();
    if (t.bodyFd >= 0) {
        if (t.bodyPos < t.bodyBytes.size()) {
            const size_t n = std::min(want, t.bodyBytes.size() - t.bodyPos);
            std::memcpy(data, t.bodyBytes.data() + t.bodyPos, n);
            t.bodyPos += n;
            return n;
        }
        // The suffix starts once the range is used up. An empty or finished suffix gives n = 0,
        // the end of the body.
        if (t.bodyRemaining == 0) {
            const size_t n = std::min(want, t.bodySuffix.size() - std::min(t.bodySuffixPos, t.bodySuffix.size()));
            std::memcpy(data, t.bodySuffix.data() + t.bodySuffixPos, n);
            t.bodySuffixPos += n;
            return n;
        }
        // Stops at the end of the range even when the file goes on after it.
        want = static_cast<size_t>(std::min<uint64_t>(want, t.bodyRemaining));
        ssize_t n;
        do {
            n = ::read(t.bodyFd, data, want);
        } while (n < 0 && errno == EINTR);
        // A count of 0 means the file became shorter than the announced length. Passing it on
        // would look like a regular end of the body, so the upload is aborted. EIO is used because
        // read() sets no errno at the end of a file.
        if (n <= 0) {
            t.failure = fileError(URLError::NoPermissionsToReadFile, n < 0 ? errno : EIO,
                                  "Cannot read the upload file", t.url, t.task->request().bodyFile().string());
            return CURL_READFUNC_ABORT;
        }
        t.bodyRemaining -= static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
    }
    size_t n = std::min(want, t.bodyBytes.size() - std::min(t.bodyPos, t.bodyBytes.size()));
    std::memcpy(data, t.bodyBytes.data() + t.bodyPos, n);
    t.bodyPos += n;
    return n;
}

// What a restart could resume from: the bytes in the file so far and the answer's validator.
void SessionEngine::noteResumePoint(TransferState& t) {
    // Bytes that are no part of the wanted file, such as an error page, give no resume point; an
    // earlier record stays.
    if (t.fileBytes == 0 || (t.status != 200 && t.status != 206) || t.discardBody) return;
    std::string etag = t.headers.value("ETag").value_or("");
    std::string lastModified = t.headers.value("Last-Modified").value_or("");
    if (t.partialAnswer) {
        if (etag.empty()) etag = t.previousEtag;
        if (lastModified.empty()) lastModified = t.previousLastModified;
    }
    if (etag.empty() && lastModified.empty()) return;
    ResumeData data;
    data.url = t.task->request().url;
    data.offset = t.fileBytes;
    data.etag = std::move(etag);
    data.lastModified = std::move(lastModified);
    data.partialFile = t.filePath;
    // currentResumeData() reads the record from other threads. It is built beforehand, so the lock
    // is held only for the move.
    std::lock_guard lock(t.task->mutex_);
    t.task->currentResume_ = std::move(data);
}

// Curl calls this often, also when nothing has moved, so only changed numbers are passed on to the
// task. They are compared with t.progress, the last values posted.
int SessionEngine::onProgress(void* user, long long dlTotal, long long dlNow, long long ulTotal, long long ulNow) {
    auto& t = *static_cast<TransferState*>(user);
    TransferProgress p;
    p.bytesSent = ulNow;
    // Until curl knows the total, the size computed in startHop() is given; it is -1 when that is
    // unknown too.
    p.totalBytesExpectedToSend = ulTotal > 0 ? ulTotal : t.bodySize;
    if (t.task->kind() == HTTPTask::Kind::Download) {
        // Taken from the file and not from dlNow, which counts this answer alone. Resumed at 1000
        // with 500 bytes to come, the download expects 1500 and its count starts at 1000.
        p.bytesReceived = static_cast<int64_t>(t.fileBytes);
        uint64_t base = t.partialAnswer ? t.resumeOffset : 0;
        p.totalBytesExpectedToReceive = dlTotal > 0 && !t.discardBody ? dlTotal + static_cast<int64_t>(base) : -1;
    } else {
        p.bytesReceived = dlNow;
        p.totalBytesExpectedToReceive = dlTotal > 0 ? dlTotal : -1;
    }
    const TransferProgress& old = t.progress;
    if (p.bytesSent != old.bytesSent || p.bytesReceived != old.bytesReceived ||
        p.totalBytesExpectedToSend != old.totalBytesExpectedToSend ||
        p.totalBytesExpectedToReceive != old.totalBytesExpectedToReceive) {
        // Only moving bytes count as activity. A total that becomes known does not push the idle
        // limit back.
        if (p.bytesSent != old.bytesSent || p.bytesReceived != old.bytesReceived) t.lastActivity = SteadyClock::now();
        if (t.task->kind() == HTTPTask::Kind::Download && p.bytesReceived != old.bytesReceived) noteResumePoint(t);
        t.progress = p;
        t.task->postProgress(p);
    }
    // Zero lets the transfer go on. Cancels are not handled here but in step(), before curl is
    // called.
    return 0;
}

}  // namespace platform
