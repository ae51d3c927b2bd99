/*
 * Checks the header list, which keeps order, spelling and repeated fields while matching names
 * without regard to case, and the text form of resume data together with the validator chosen from
 * it.
 */
#include "platform/net/HTTPHeaders.h"
#include "platform/net/ResumeData.h"

#include <gtest/gtest.h>

using platform::HTTPHeaders;
using platform::ResumeData;

TEST(HTTPHeaders, OrderedCaseInsensitiveAndMultiValued) {
    HTTPHeaders h{{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}};
    h.add("set-cookie", "b=2");
    h.add("X-One", "1");
    EXPECT_EQ(*h.value("content-type"), "text/plain");
    EXPECT_EQ(h.values("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(*h.joined("Set-Cookie"), "a=1, b=2");
    EXPECT_FALSE(h.value("Missing"));

    // The list holds four fields here; both cookies collapse into one and leave three.
    h.set("SET-COOKIE", "c=3");  // one field, at the first one's place
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h.fields()[1].first, "SET-COOKIE");
    EXPECT_EQ(h.values("set-cookie"), (std::vector<std::string>{"c=3"}));
    h.remove("x-one");
    EXPECT_FALSE(h.contains("X-One"));
    EXPECT_EQ(h.size(), 2u);
}

TEST(ResumeData, RoundTripsAndRejectsGarbage) {
    ResumeData d;
    d.url = "http://127.0.0.1:1/file?x=1";
    d.offset = 12345;
    d.etag = "\"v1\"";
    d.lastModified = "Wed, 09 Jun 2021 10:18:14 GMT";
    d.partialFile = "/tmp/dl/download-abc";
    auto back = ResumeData::deserialize(d.serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, d.url);
    EXPECT_EQ(back->offset, d.offset);
    EXPECT_EQ(back->etag, d.etag);
    EXPECT_EQ(back->lastModified, d.lastModified);
    EXPECT_EQ(back->partialFile, d.partialFile);
    // A strong tag is preferred; the weak one below gives way to the date.
    EXPECT_EQ(d.ifRangeValidator(), "\"v1\"");
    d.etag = "W/\"weak\"";
    EXPECT_EQ(d.ifRangeValidator(), d.lastModified);  // weak tags cannot validate a range

    // The last three are well formed but for one thing: the first line, a negative offset, and a
    // letter after the number.
    for (const char* bad : {"", "plexo-resume-1\n", "other\nu\n1\n\n\n/p\n", "plexo-resume-1\nu\n-1\n\n\n/p\n",
                            "plexo-resume-1\nu\n12x\n\n\n/p\n"}) {
        EXPECT_FALSE(ResumeData::deserialize(bad)) << bad;
    }
}
