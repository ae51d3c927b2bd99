#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/HTTPRequest.h"

// The request target for the storage-server addresses the drive service hands out: single
// uploads, the steps of a parallel upload and downloads. The URL is the absolute address as
// handed out; every case adds its own path component, query and headers.
class StorageApi {
public:
    enum class Case { uploadFile, downloadFile, parallelInit, parallelUpload, parallelStatus, parallelComplete, parallelReset };

    static StorageApi uploadFile(std::string url, std::string path, std::string name,
                                 std::optional<std::string> writeMode);
    static StorageApi downloadFile(std::string url, std::string downloadDestination);
    static StorageApi parallelInit(std::string url, std::string contentLength, int64_t partSize, bool overWrite);
    static StorageApi parallelUpload(std::string url, std::string fileName, std::string parallelKey, int64_t partNo,
                                     std::string fileData, bool overWrite, std::string expect);
    // The same part given by where its bytes lie in a file: they are read while they are sent,
    // never held in memory whole.
    struct FileRange {
        std::string path;
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    static StorageApi parallelUpload(std::string url, std::string fileName, std::string parallelKey, int64_t partNo,
                                     FileRange part, bool overWrite, std::string expect);
    static StorageApi parallelStatus(std::string url, std::string parallelKey, std::string contentLength,
                                     std::string partSize, std::string range);
    static StorageApi parallelComplete(std::string url, std::string parallelKey, bool overWrite);
    static StorageApi parallelReset(std::string url, std::string parallelKey);

    // Time limit of a storage request.
    static constexpr std::chrono::seconds kTimeout{300};
    // User-default key of the limit in use, in milliseconds (0: none); unset, kTimeout holds.
    static constexpr const char* kTimeoutKey = "StorageRequestTimeout";
    // The limit as the user defaults set it now.
    static std::chrono::milliseconds timeout();

    Case kind() const { return case_; }
    const std::string& url() const { return url_; }
    const std::string& path() const { return path_; }
    const std::string& downloadDestination() const { return path_; }
    // Re-sends after a transport failure.
    int retryTimes() const;
    std::string method() const { return case_ == Case::downloadFile ? "GET" : "POST"; }

    // The HTTP request; none (with a bad-URL error) when the handed-out URL is not an absolute
    // http(s) URL. Bodies: the single upload streams the file, a part carries its bytes or
    // streams its range of the file.
    std::optional<platform::HTTPRequest> makeRequest(platform::Error* error = nullptr) const;

    // A multipart/form-data body of one part named `name` with the file name `fileName` and no
    // content type; answers the content type with its boundary.
    static std::string multipartBody(const std::string& name, const std::string& fileName, const std::string& data,
                                     std::string* contentType);
    // The framing of that body: what goes before the part's bytes and after them.
    struct MultipartFrame {
        std::string before, after, contentType;
    };
    static MultipartFrame multipartFrame(const std::string& name, const std::string& fileName);

private:
    explicit StorageApi(Case c, std::string url) : case_(c), url_(std::move(url)) {}

    Case case_;
    std::string url_;
    std::string path_;        // uploadFile: local path; downloadFile: destination
    std::string name_;        // uploadFile: file name; parallelUpload: file name
    std::optional<std::string> writeMode_;
    std::string contentLength_;
    std::string partSizeText_;
    int64_t partSize_ = 0;
    bool overWrite_ = false;
    std::string parallelKey_;
    int64_t partNo_ = 0;
    std::string fileData_;
    std::optional<FileRange> filePart_;  // parallelUpload from a file instead of fileData_
    std::string expect_;
    std::string range_;
};
