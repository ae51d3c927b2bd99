// Raw HTTP request text and received-message gathering.
#include <gtest/gtest.h>

#include "app/core/KQMessage.h"
#include "app/core/KQRequest.h"
#include "app/core/KQResponse.h"

using platform::Value;

namespace {

// Looks a header up in serialized request text. The leading line end in the search pattern ties
// the match to the start of a line, so the name is not found inside another header's value, and
// the request line itself can never match. The comparison is case-sensitive, unlike the lookup a
// received message offers.
std::string field(const std::string& text, const std::string& name) {
    auto at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // The four extra characters are the line end before the name and the colon and space after it:
    // for Content-Length the position moves 14 + 4 = 18.
    at += name.size() + 4;
    // If no line end follows, find gives npos and the count is still larger than what remains, so
    // substr simply runs to the end of the text.
    return text.substr(at, text.find("\r\n", at) - at);
}

}  // namespace

TEST(KQRequestTest, GetCarriesItsParametersInTheTarget) {
    KQRequest r;
    r.setCommand("GET");
    r.setURL("/file/list.api");
    r.setValueForParameterField(Value("1"), "a");
    r.setValueForParameterField(Value(2), "b");
    // The value comes first and the field name second, the same order as for parameters.
    EXPECT_TRUE(r.setValue(std::string("example.test"), "Host"));
    EXPECT_EQ(r.serializedData(), "GET /file/list.api?a=1&b=2 HTTP/1.1\r\nHost: example.test\r\n\r\n");

    KQRequest put;
    put.setCommand("PUT");
    put.setURL("/up");
    put.setBody(std::string("xyz"));
    // The question mark is written even though there are no parameters. The body's 3 bytes are
    // counted without the caller naming a length.
    EXPECT_EQ(put.serializedData(), "PUT /up? HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz");
}

TEST(KQRequestTest, PostSendsParametersAsTheBodyCountingTheExtraLength) {
    KQRequest r;
    r.setCommand("POST");
    r.setURL("/f");
    r.setValueForParameterField(Value("1"), "a");
    r.setValueForParameterField(Value("2"), "b");
    const std::string text = r.serializedData(100);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "POST /f HTTP/1.1");
    // The body "a=1&b=2" has 7 bytes and the caller announces 100 more, so the header says 107.
    // Those 100 bytes are not in the text; whoever sends it must send them afterwards, or the
    // receiver keeps waiting.
    EXPECT_EQ(field(text, "Content-Length"), std::to_string(7 + 100));
    EXPECT_EQ(text.substr(text.size() - 7), "a=1&b=2");
    // Texts are escaped; resource names by the resource-name rule.
    KQRequest e;
    e.setCommand("POST");
    e.setValueForParameterField(Value("a b&c"), "q");
    EXPECT_EQ(e.parameters(), "q=a%20b&c");
}

// A multipart upload goes out in three pieces: the serialized text, which ends with the file
// part's head, then the file's bytes, then the closing. Only the first is built here, yet its
// Content-Length has to cover all three.
TEST(KQRequestTest, MultipartCountsPartsFileHeadFileAndClosing) {
    KQRequest r;
    r.setCommand("POST");
    r.setURL("/upload");
    r.setMultipart(true);
    r.setValueForParameterField(Value("k1"), "toParentKey");
    r.setFile("report \"final\"\r\nX-Evil: 1.pdf");
    const int64_t fileSize = 12345;
    const std::string text = r.serializedData(fileSize);
    const std::string parts = r.parameters();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It shows that no line end precedes the first delimiter.
    EXPECT_EQ(parts.rfind("----KQDRIVE_MULTIPARTSFORMDATA_BOUNDARY\r\nContent-Disposition: form-data; name=\"toParentKey\"\r\n\r\nk1\r\n", 0), 0u);
    // The file name cannot close its quotes nor start a line.
    EXPECT_NE(parts.find("filename=\"report %22final%22%0D%0AX-Evil: 1.pdf\"\r\nContent-Type: application/octet-stream\r\n\r\n"),
              std::string::npos) << parts;
    // The delimiter line starts with four hyphens but the declared boundary with two, because
    // multipart puts two hyphens before the boundary value on each delimiter line. Changing one
    // without the other makes the body unreadable to the receiver.
    EXPECT_EQ(field(text, "Content-Type"), "multipart/form-data; boundary=--KQDRIVE_MULTIPARTSFORMDATA_BOUNDARY");
    EXPECT_EQ(field(text, "Content-Length"),
              std::to_string(parts.size() + fileSize + std::string(KQRequest::kClosing).size()));
    EXPECT_EQ(text.find(KQRequest::kClosing), std::string::npos);  // the caller sends it
}

TEST(KQRequestTest, HeaderFieldsRefuseLineEnds) {
    KQRequest r;
    r.setCommand("GET");
    r.setURL("/");
    // A line end in either the value or the name would start a new header line, so both are
    // refused, and a lone line feed is enough. A refused call adds nothing, as the headers() check
    // below shows.
    EXPECT_FALSE(r.setValue(std::string("a\r\nInjected: 1"), "X-One"));
    EXPECT_FALSE(r.setValue(std::string("v"), "X-Two\nInjected"));
    EXPECT_FALSE(r.setValue(std::string("v"), ""));
    // A missing value is not an error: the field is sent with nothing after the colon.
    EXPECT_TRUE(r.setValue(std::nullopt, "X-Empty"));
    EXPECT_EQ(r.headers(), "X-Empty: \r\n");
    // The description contains an object address that changes between runs, so only its fixed
    // beginning is compared.
    EXPECT_NE(r.description().find("<KQRequest: 0x"), std::string::npos);
}

TEST(KQMessageTest, CompletesWhenHeadAndDeclaredBodyHaveArrived) {
    KQResponse m(KQMessage::kHeaderOnly + 1);  // made from the first bytes
    int64_t pending = -7;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-A: b\r\n\r\n";
    // The status line with its line end takes 17 bytes, so a cut at 20 falls inside the name
    // Content-Length. The message has to keep the fragment and parse only once the rest arrives;
    // until then body() has no value.
    EXPECT_FALSE(m.appendBytes(head.data(), 20, &pending));
    EXPECT_FALSE(m.body());
    EXPECT_FALSE(m.appendBytes(head.data() + 20, head.size() - 20, &pending));  // head, no body yet
    EXPECT_EQ(*m.body(), "");
    EXPECT_EQ(m.contentLength(), 10);
    const std::string body = "0123456789ABCDE";
    EXPECT_FALSE(m.appendBytes(body.data(), 4, &pending));
    EXPECT_TRUE(m.appendBytes(body.data() + 4, body.size() - 4, &pending));
    // 4 + 11 = 15 body bytes have arrived and 10 were declared, so 5 are reported as surplus.
    // storedBody() stops at the declared length, while body() still holds all 15.
    EXPECT_EQ(pending, 5);
    EXPECT_EQ(*m.storedBody(), "0123456789");
    EXPECT_EQ(*m.body(), body);
    EXPECT_EQ(m.responseStatusLine(), "HTTP/1.1 200 OK");
    // Header names are matched without regard to case: the field arrived as X-A.
    EXPECT_EQ(m.valueForHeaderField("x-a"), std::optional<std::string>("b"));
    EXPECT_EQ(m.version(), "HTTP/1.1");
    EXPECT_NE(m.description().find("<KQResponse: 0x"), std::string::npos);
}

TEST(KQMessageTest, HeaderOnlyAndTypedMessages) {
    KQMessage headerOnly(KQMessage::kHeaderOnly);
    int64_t pending = -1;
    const std::string text = "HTTP/1.1 206 Partial\r\nContent-Length: 100\r\n\r\nabc";
    // This kind is complete as soon as the head has ended. The declared 100 bytes are not waited
    // for, and the 3 that came along are kept as the stored body, not reported as surplus.
    EXPECT_TRUE(headerOnly.appendBytes(text.data(), text.size(), &pending));
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(*headerOnly.storedBody(), "abc");

    KQMessage request(KQMessage::kRequest);
    const std::string get = "GET /x?y=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    EXPECT_TRUE(request.appendBytes(get.data(), get.size(), &pending));  // no Content-Length reads 0
    EXPECT_EQ(request.requestMethod(), "GET");
    EXPECT_EQ(request.requestURL(), "/x?y=1");
    // A response's text is no request.
    KQMessage wrongKind(KQMessage::kRequest);
    EXPECT_FALSE(wrongKind.appendBytes(text.data(), text.size(), &pending));
}

TEST(KQMessageTest, BodyAsXML) {
    // Builds a finished response whose Content-Length is taken from the body, so a single append
    // must complete it.
    auto make = [](const std::string& body) {
        auto m = std::make_unique<KQMessage>(KQMessage::kResponse);
        const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        int64_t pending = 0;
        EXPECT_TRUE(m->appendBytes(text.data(), text.size(), &pending));
        return m;
    };
    // Several top-level elements after a declaration get one root.
    auto several = make("<?xml version=\"1.0\"?>\n<a>1</a><b>2</b>");
    auto doc = several->bodyXML();
    ASSERT_TRUE(doc);
    // Two top-level elements are not well-formed XML, so they are placed under an added root named
    // xml; a body with a single root, as below, keeps its own.
    EXPECT_EQ(doc->rootName(), "xml");
    EXPECT_EQ(doc->childNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(several->bodyXML(), doc);  // kept
    auto single = make("<r><c/></r>");
    ASSERT_TRUE(single->bodyXML());
    EXPECT_EQ(single->bodyXML()->rootName(), "r");
    // An unclosed element is mended; no document at all answers none.
    ASSERT_TRUE(make("<r><c></r>")->bodyXML());
    EXPECT_FALSE(make("not xml")->bodyXML());
}
