// Request forms of the storage target.
#include <gtest/gtest.h>

#include "app/api/StorageApi.h"

namespace {

// Every request form is one row, built from the same base address without a query, so a new form
// needs only a new row.
TEST(StorageApiTest, MethodsPathsQueriesAndHeaders) {
    const std::string base = "http://127.0.0.1:9/up/abc";
    struct Case {
        const char* name;
        StorageApi target;
        const char* method;
        const char* url;
        // An empty text means that the row expects no particular header; the header value is then
        // not looked at.
        const char* header;
        const char* headerValue;
        // The single upload and the upload of one part report one retry, and the other rows report
        // none.
        int retry;
    };
    // A write mode of nullopt or an overwrite flag of false becomes writeMode=none, and true
    // becomes writeMode=overwrite. The key "k y" has a space so that the escaping shows as k%20y.
    // An empty key still leaves "parallel-key=" in the query.
    const Case cases[] = {
        {"single upload without write mode", StorageApi::uploadFile(base, "/tmp/x", "x", std::nullopt), "POST",
         "http://127.0.0.1:9/up/abc?writeMode=none", "", "", 1},
        {"init, no overwrite", StorageApi::parallelInit(base, "52428800", 10485760, false), "POST",
         "http://127.0.0.1:9/up/abc/parallel-upload-init.api?parallel-part-size=10485760&writeMode=none",
         "x-upload-content-length", "52428800", 0},
        {"part", StorageApi::parallelUpload(base, "n", "k y", 3, "data", true, "100-continue"), "POST",
         "http://127.0.0.1:9/up/abc/parallel-upload.api?parallel-part-no=3&parallel-key=k%20y&writeMode=overwrite",
         "Expect", "100-continue", 1},
        {"status is a POST too", StorageApi::parallelStatus(base, "k", "1", "2", "bytes=0-1"), "POST",
         "http://127.0.0.1:9/up/abc/parallel-upload-status.api?parallel-key=k", "Range", "bytes=0-1", 0},
        {"complete, no overwrite", StorageApi::parallelComplete(base, "k", false), "POST",
         "http://127.0.0.1:9/up/abc/parallel-upload-complete.api?parallel-key=k&writeMode=none", "", "", 0},
        {"reset always overwrites", StorageApi::parallelReset(base, ""), "POST",
         "http://127.0.0.1:9/up/abc/parallel-reset.api?parallel-key=&writeMode=overwrite", "", "", 0},
        {"download keeps its address", StorageApi::downloadFile("http://127.0.0.1:9/down/k?v=2", "/tmp/d"), "GET",
         "http://127.0.0.1:9/down/k?v=2", "", "", 0},
    };
    for (const auto& c : cases) {
        platform::Error error;
        auto r = c.target.makeRequest(&error);
        // The checks below dereference the request, so a failed build has to end the test here.
        // The rows after it are then not run.
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->method, c.method) << c.name;
        EXPECT_EQ(r->url, c.url) << c.name;
        if (*c.header) {
            EXPECT_EQ(r->headers.value(c.header), c.headerValue) << c.name;
        }
        EXPECT_EQ(c.target.retryTimes(), c.retry) << c.name;
    }
}

TEST(StorageApiTest, BodiesAndBadAddresses) {
    // A bare quote in the name would end the quoted parameter early, so it has to arrive as %22 in
    // both name and filename.
    auto part = StorageApi::parallelUpload("http://127.0.0.1:9/up/a", "na\"me", "k", 1, "BYTES", true, "100-continue")
                    .makeRequest();
    ASSERT_TRUE(part);
    const std::string& body = part->bodyBytes();
    EXPECT_NE(body.find("name=\"na%22me\"; filename=\"na%22me\"\r\n\r\nBYTES\r\n"), std::string::npos);
    // The part carries no type line of its own; the multipart type stands only in the request's
    // headers.
    EXPECT_EQ(body.find("Content-Type"), std::string::npos);
    // Searching backwards from position 0 is a prefix test. The boundary after the prefix is left
    // open.
    EXPECT_EQ(part->headers.value("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);

    // From a file, the part is the same body streamed: the framing around the file's range.
    auto streamed = StorageApi::parallelUpload("http://127.0.0.1:9/up/a", "f", "k", 2, StorageApi::FileRange{"/tmp/p", 10, 20},
                                               false, "100-continue")
                        .makeRequest();
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->bodyKind(), platform::HTTPRequest::BodyKind::File);
    EXPECT_EQ(streamed->bodyFile(), "/tmp/p");
    // The range {10, 20} is an offset and a length: 20 bytes from byte 10. Read as start and end
    // it would give a length of 10.
    EXPECT_EQ(streamed->bodyFileOffset(), 10u);
    EXPECT_EQ(streamed->bodyFileLength(), std::optional<uint64_t>(20));
    // The boundary is taken from the header, because the framing must use exactly the text
    // announced there for a receiver to split the body.
    const std::string boundary = streamed->headers.value("Content-Type")->substr(std::string("multipart/form-data; boundary=").size());
    EXPECT_EQ(streamed->bodyPrefix(), "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n");
    // The line break before the closing delimiter belongs to the framing and not to the file's
    // bytes.
    EXPECT_EQ(streamed->bodySuffix(), "\r\n--" + boundary + "--\r\n");

    auto single = StorageApi::uploadFile("http://127.0.0.1:9/up/a", "/tmp/f", "f", std::string("overwrite")).makeRequest();
    ASSERT_TRUE(single);
    ASSERT_EQ(single->multipartParts().size(), 1u);
    EXPECT_TRUE(single->multipartParts()[0].isFile());  // streamed from disk
    EXPECT_EQ(single->multipartParts()[0].name, "file");

    // None of these is an absolute http address: empty, no scheme, another scheme, and a path
    // without a host.
    for (const char* bad : {"", "not a url", "ftp://127.0.0.1/x", "/up/relative"}) {
        // A fresh error for each address keeps the code of an earlier one from satisfying the
        // check.
        platform::Error error;
        EXPECT_FALSE(StorageApi::parallelReset(bad, "k").makeRequest(&error)) << bad;
        EXPECT_EQ(error.code(), platform::URLError::BadURL) << bad;
    }
}

}  // namespace
