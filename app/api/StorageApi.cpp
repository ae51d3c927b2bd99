/*
 * Builds the HTTP request for a storage call: a single upload, a download, or one step of a
 * parallel upload. A static factory picks the case and fills the fields that case reads;
 * makeRequest later checks the address and switches on the case to add whatever path, query,
 * headers and body it needs. StorageNetwork sends the result. A part's bytes come from memory or
 * from a file range, and multipartFrame supplies the framing for both.
 */
#include "app/api/StorageApi.h"

#include <utility>
#include <vector>

#include "app/core/TimingSetting.h"
#include "platform/net/URLParts.h"
#include "platform/security/SecureRandom.h"
#include "platform/text/PercentEncoding.h"

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

const char* writeModeOf(bool overWrite) { return overWrite ? "overwrite" : "none"; }

// url + "/" + component, then the query parameters appended to the URL's own query.
std::string compose(const std::string& url, const std::string& component, const Query& query) {
    // Example: "/up?t=1#x" with component "parallel-upload.api" and the pair parallel-part-no, 3
    // becomes "/up/parallel-upload.api?t=1&parallel-part-no=3#x". The URL's own query is kept as
    // it stands; only the added pairs are encoded.
    std::string base = url, fragment;
    // The fragment comes off first, because a '?' inside it must not be taken for the start of the
    // query.
    if (auto hash = base.find('#'); hash != std::string::npos) {
        fragment = base.substr(hash);
        base.erase(hash);
    }
    std::string existing;
    if (auto q = base.find('?'); q != std::string::npos) {
        existing = base.substr(q + 1);
        base.erase(q);
    }
    if (!component.empty()) {
        if (base.empty() || base.back() != '/') base += '/';
        base += component;
    }
    // With only unreserved characters left bare, a '&', '=' or '+' in a parallel key cannot split
    // or alter the pair.
    const auto& allowed = platform::PercentEncoding::unreserved();
    std::string q = existing;
    for (const auto& [k, v] : query) {
        if (!q.empty()) q += '&';
        q += platform::PercentEncoding::encode(k, allowed) + "=" + platform::PercentEncoding::encode(v, allowed);
    }
    return base + (q.empty() ? "" : "?" + q) + fragment;
}

// Quotes a form-data parameter value: quotes, backslashes and line breaks are percent-encoded.
std::string quoted(const std::string& s) {
    // A raw quote would end the parameter value early and a raw line break would end the header
    // line. The name a"b.txt is written as "a%22b.txt".
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out + "\"";
}

}  // namespace

StorageApi StorageApi::uploadFile(std::string url, std::string path, std::string name, std::optional<std::string> writeMode) {
    StorageApi t(Case::uploadFile, std::move(url));
    t.path_ = std::move(path);
    t.name_ = std::move(name);
    t.writeMode_ = std::move(writeMode);
    return t;
}

StorageApi StorageApi::downloadFile(std::string url, std::string downloadDestination) {
    StorageApi t(Case::downloadFile, std::move(url));
    // The destination shares path_ with the upload's source file; makeRequest does not read it for
    // a download, callers get it through downloadDestination().
    t.path_ = std::move(downloadDestination);
    return t;
}

StorageApi StorageApi::parallelInit(std::string url, std::string contentLength, int64_t partSize, bool overWrite) {
    StorageApi t(Case::parallelInit, std::move(url));
    t.contentLength_ = std::move(contentLength);
    t.partSize_ = partSize;
    t.overWrite_ = overWrite;
    return t;
}

StorageApi StorageApi::parallelUpload(std::string url, std::string fileName, std::string parallelKey, int64_t partNo,
                                      std::string fileData, bool overWrite, std::string expect) {
    StorageApi t(Case::parallelUpload, std::move(url));
    t.name_ = std::move(fileName);
    t.parallelKey_ = std::move(parallelKey);
    t.partNo_ = partNo;
    t.fileData_ = std::move(fileData);
    t.overWrite_ = overWrite;
    t.expect_ = std::move(expect);
    return t;
}

StorageApi StorageApi::parallelUpload(std::string url, std::string fileName, std::string parallelKey, int64_t partNo,
                                      FileRange part, bool overWrite, std::string expect) {
    // Goes through the in-memory overload with empty data; it is the presence of filePart_ that
    // makes makeRequest stream the range instead of using fileData_.
    StorageApi t = parallelUpload(std::move(url), std::move(fileName), std::move(parallelKey), partNo, std::string(),
                                  overWrite, std::move(expect));
    t.filePart_ = std::move(part);
    return t;
}

StorageApi StorageApi::parallelStatus(std::string url, std::string parallelKey, std::string contentLength,
                                      std::string partSize, std::string range) {
    StorageApi t(Case::parallelStatus, std::move(url));
    t.parallelKey_ = std::move(parallelKey);
    t.contentLength_ = std::move(contentLength);
    // Kept as text for the X-Part-Size header, apart from the numeric partSize_ that parallelInit
    // puts in the query.
    t.partSizeText_ = std::move(partSize);
    t.range_ = std::move(range);
    return t;
}

StorageApi StorageApi::parallelComplete(std::string url, std::string parallelKey, bool overWrite) {
    StorageApi t(Case::parallelComplete, std::move(url));
    t.parallelKey_ = std::move(parallelKey);
    t.overWrite_ = overWrite;
    return t;
}

StorageApi StorageApi::parallelReset(std::string url, std::string parallelKey) {
    StorageApi t(Case::parallelReset, std::move(url));
    t.parallelKey_ = std::move(parallelKey);
    return t;
}

// Read by StorageNetwork::decodedWait; callers of StorageNetwork::request pass their own count
// instead.
int StorageApi::retryTimes() const { return case_ == Case::uploadFile || case_ == Case::parallelUpload ? 1 : 0; }

StorageApi::MultipartFrame StorageApi::multipartFrame(const std::string& name, const std::string& fileName) {
    std::string boundary = "plexo-";
    static const char* digits = "0123456789abcdef";
    // Twelve random bytes give 24 hex digits (0xA7 becomes "a7"), so the boundary has 30
    // characters, within the 70 that multipart allows. The data is not searched for the boundary;
    // its randomness is what keeps the two from colliding.
    for (uint8_t b : platform::SecureRandom::bytes(12)) {
        boundary += digits[b >> 4];
        boundary += digits[b & 15];
    }
    MultipartFrame frame;
    frame.before = "--" + boundary + "\r\n";
    frame.before += "Content-Disposition: form-data; name=" + quoted(name) + "; filename=" + quoted(fileName) + "\r\n\r\n";
    // The leading line break belongs to the closing delimiter, not to the data, so the receiver
    // gets the part's bytes unchanged.
    frame.after = "\r\n--" + boundary + "--\r\n";
    frame.contentType = "multipart/form-data; boundary=" + boundary;
    return frame;
}

std::string StorageApi::multipartBody(const std::string& name, const std::string& fileName, const std::string& data,
                                      std::string* contentType) {
    const MultipartFrame frame = multipartFrame(name, fileName);
    std::string body;
    body.reserve(frame.before.size() + data.size() + frame.after.size());
    body += frame.before;
    body += data;
    body += frame.after;
    if (contentType) *contentType = frame.contentType;
    return body;
}

std::chrono::milliseconds StorageApi::timeout() {
    // The fallback of 300 seconds is handed over as 300000 milliseconds, the unit of the stored
    // setting.
    static auto* reading = new DefaultsReading<std::chrono::milliseconds>(  // lives until exit
        [] { return timingSetting(kTimeoutKey, std::chrono::milliseconds(kTimeout), 0); });
    return reading->get();
}

std::optional<platform::HTTPRequest> StorageApi::makeRequest(platform::Error* error) const {
    // The only way makeRequest fails: past this check each case yields a request. The error is
    // filled in only if the caller passed one.
    auto parts = platform::URLParts::parse(url_);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
        if (error)
            *error = platform::Error(platform::Error::kURLDomain, platform::URLError::BadURL,
                                     {{platform::Error::kDescriptionKey, "The storage address is not a valid URL."}});
        return std::nullopt;
    }
    platform::HTTPRequest r;
    r.method = method();
    // StorageNetwork::send turns this into an idle limit before the request goes out.
    r.timeout = timeout();
    switch (case_) {
    case Case::uploadFile:
        r.url = compose(url_, "", {{"writeMode", writeMode_.value_or("none")}});
        // Streamed from disk, never read whole into memory.
        r.addMultipartFile("file", path_, "", "");
        break;
    case Case::downloadFile:
        r.url = url_;
        break;
    case Case::parallelInit:
        r.url = compose(url_, "parallel-upload-init.api",
                        {{"parallel-part-size", std::to_string(partSize_)}, {"writeMode", writeModeOf(overWrite_)}});
        r.headers.set("x-upload-content-length", contentLength_);
        break;
    case Case::parallelUpload: {
        r.url = compose(url_, "parallel-upload.api",
                        {{"parallel-part-no", std::to_string(partNo_)}, {"parallel-key", parallelKey_},
                         {"writeMode", writeModeOf(overWrite_)}});
        r.headers.set("Expect", expect_);
        if (filePart_) {
            // Each call of multipartFrame draws a new boundary, so the header must come from the
            // same frame as the body. Moving before and after out of the frame leaves contentType
            // intact for the header below.
            MultipartFrame frame = multipartFrame(name_, name_);
            r.setBodyFile(filePart_->path, filePart_->offset, filePart_->length, std::move(frame.before),
                          std::move(frame.after));
            r.headers.set("Content-Type", frame.contentType);
        } else {
            // Filled by multipartBody while the body is built, so the header can only be set
            // afterwards.
            std::string type;
            r.setBody(multipartBody(name_, name_, fileData_, &type));
            r.headers.set("Content-Type", type);
        }
        break;
    }
    case Case::parallelStatus:
        r.url = compose(url_, "parallel-upload-status.api", {{"parallel-key", parallelKey_}});
        r.headers.set("X-Upload-Content-Length", contentLength_);
        r.headers.set("X-Part-Size", partSizeText_);
        r.headers.set("Range", range_);
        break;
    case Case::parallelComplete:
        r.url = compose(url_, "parallel-upload-complete.api",
                        {{"parallel-key", parallelKey_}, {"writeMode", writeModeOf(overWrite_)}});
        break;
    case Case::parallelReset:
        // The factory takes no overwrite flag for a reset; the mode is fixed here.
        r.url = compose(url_, "parallel-reset.api", {{"parallel-key", parallelKey_}, {"writeMode", "overwrite"}});
        break;
    }
    return r;
}
