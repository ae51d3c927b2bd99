/*
 * Exercises the helpers that turn objects and values into dictionaries and JSON text, the
 * notification shortcuts and the date conversions. Two small Serializable classes serve as input,
 * one with properties of several kinds and one with none. JSON output is largely parsed back
 * instead of compared as text, so key order and spacing stay free, while a search for line breaks
 * tells the pretty form from the hand-built one. Date results are compared as seconds since 1970
 * where possible; display texts are checked by length, by equality or by reading them back.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "app/core/KQDateHelper.h"
#include "app/core/KQObjectHelper.h"
#include "tests/support/TempHome.h"

using platform::Value;

namespace {
// Covers a text, a number, a null value and a nested object. ppList names four keys and
// valueForKey answers them: "missing" gives an empty Value, while "child" gives nullopt until
// child is set.
class Message : public Serializable {
public:
    std::string className() const override { return "Message"; }
    std::vector<std::string> ppList() const override { return {"topic", "count", "missing", "child"}; }
    std::optional<PropertyValue> valueForKey(const std::string& key) const override {
        if (key == "topic") return PropertyValue(Value(topic));
        if (key == "count") return PropertyValue(Value(count));
        if (key == "missing") return PropertyValue(Value());
        if (key == "child" && child) return PropertyValue(child);
        return std::nullopt;
    }
    void setValueForKey(const std::string& key, const Value& v) override {
        // Unknown keys fall through both tests and change nothing, which is what happens to
        // "other" further down.
        if (key == "topic") topic = v.stringValue();
        if (key == "count") count = v.intValue();
    }
    std::string topic = "t";
    int64_t count = 2;
    std::shared_ptr<const Serializable> child;
};
class Empty : public Serializable {
public:
    std::string className() const override { return "Empty"; }
    std::vector<std::string> ppList() const override { return {}; }
    std::optional<PropertyValue> valueForKey(const std::string&) const override { return std::nullopt; }
};
}  // namespace

TEST(KQObjectHelper, SerializationOfObjects) {
    // An object that lists no properties serializes to its class name instead of an empty
    // dictionary. The nested child below follows the same rule.
    EXPECT_EQ(KQObjectHelper::serialization(Empty()), Value("Empty"));
    Message m;
    m.child = std::make_shared<Empty>();
    auto s = KQObjectHelper::serialization(m);
    ASSERT_TRUE(s.isDictionary());
    EXPECT_EQ(s["topic"], Value("t"));
    EXPECT_EQ(s["child"], Value("Empty"));
    // Asks the dictionary itself whether the key exists: a property holding a null value is left
    // out, not stored as a null entry.
    EXPECT_EQ(s.dictionaryPtr()->count("missing"), 0u);
    auto parsed = nlohmann::json::parse(KQObjectHelper::jsonString(m));
    EXPECT_EQ(parsed["count"], 2);

    // The dictionary lacks "count", so the initial 2 has to survive; absent keys do not reset
    // fields.
    Message filled;
    KQObjectHelper::initWithSerializedData(filled, Value(Value::Dictionary{{"topic", "new"}, {"other", 1}}));
    EXPECT_EQ(filled.topic, "new");
    EXPECT_EQ(filled.count, 2);
}

TEST(KQObjectHelper, JsonTextsPrettyOrHandBuiltAndAlwaysParseable) {
    Value plain(Value::Dictionary{{"a", "x"}, {"n", 1}, {"list", Value::Array{1, 2}}});
    auto pretty = KQObjectHelper::jsonString(plain);
    ASSERT_TRUE(pretty);
    EXPECT_NE(pretty->find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(*pretty)["a"], "x");

    // The date and the bytes have no JSON counterpart, and with them in the dictionary the text
    // comes out on one line.
    Value mixed(Value::Dictionary{{"date", platform::Date(0)},
                                  {"q", "say \"hi\""},
                                  {"f", 2.7},
                                  {"big", int64_t(9007199254740993LL)},
                                  {"t", true},
                                  {"bytes", Value::Bytes{1, 2}},
                                  {"z", "last"}});
    auto hand = KQObjectHelper::jsonString(mixed);
    ASSERT_TRUE(hand);
    EXPECT_EQ(hand->find('\n'), std::string::npos);
    // The bytes entry is dropped, and a dropped entry must not leave its comma behind.
    EXPECT_EQ(hand->find(",,"), std::string::npos);
    auto j = nlohmann::json::parse(*hand);
    EXPECT_EQ(j["q"], "say \"hi\"");
    EXPECT_EQ(j["f"], 2.7);
    // This number is 2^53 + 1, which a double cannot hold, so the check fails if integers pass
    // through floating point on the way.
    EXPECT_EQ(j["big"], 9007199254740993LL);
    // The hand-built text writes true as the number 1; a JSON true would not compare equal here.
    EXPECT_EQ(j["t"], 1);
    EXPECT_FALSE(j.contains("bytes"));
    EXPECT_EQ(j["z"], "last");

    // The skipped bytes come first, so a separator written for them would stand before "a" and
    // break the parse. Three elements go in and two come out.
    auto arr = KQObjectHelper::jsonString(Value(Value::Array{Value::Bytes{1}, "a", platform::Date(1)}));
    ASSERT_TRUE(arr);
    EXPECT_EQ(nlohmann::json::parse(*arr).size(), 2u);
    // A text at the top level comes back as it is, without quotes.
    EXPECT_EQ(KQObjectHelper::jsonString(Value("raw")), std::optional<std::string>("raw"));

    // A file name that is not valid UTF-8 still gives parseable text, pretty or hand-built.
    const std::string badName = "bad\xff\xfename";
    for (const Value& v : {Value(Value::Dictionary{{"path", badName}}),
                           Value(Value::Dictionary{{"path", badName}, {"date", platform::Date(0)}})}) {
        std::optional<std::string> text;
        // By default nlohmann's dump throws on invalid UTF-8, and the bytes FF and FE occur
        // nowhere in valid UTF-8, so this fails if the name reaches dump unhandled.
        ASSERT_NO_THROW(text = KQObjectHelper::jsonString(v));
        ASSERT_TRUE(text);
        EXPECT_TRUE(nlohmann::json::accept(*text)) << *text;
    }
}

TEST(KQObjectHelper, SmallConveniences) {
    Value::Dictionary d{{"k", "old"}};
    // An absent value leaves the existing entry in place; it neither removes nor clears it.
    KQObjectHelper::setObjectIfNotNil(d, std::nullopt, "k");
    EXPECT_EQ(d["k"], Value("old"));
    KQObjectHelper::setObjectIfNotNil(d, Value("new"), "k");
    EXPECT_EQ(d["k"], Value("new"));
    // The inputs are Objective-C type encodings. A quoted class is reduced to its name, ^ becomes
    // a pointer and c reads as BOOL, while @? comes back unchanged.
    EXPECT_EQ(KQObjectHelper::decodeType("@\"NSString\""), "NSString");
    EXPECT_EQ(KQObjectHelper::decodeType("^i"), "int *");
    EXPECT_EQ(KQObjectHelper::decodeType("@?"), "@?");
    EXPECT_EQ(KQObjectHelper::decodeType("c"), "BOOL");
}

TEST(KQObjectHelper, NotificationShortcutsByOwnerAndName) {
    int owner = 0;
    int a = 0, b = 0;
    // The address of owner is the identity under which both handlers are registered and later
    // removed; its value plays no part.
    KQObjectHelper::observerNotificationName(&owner, "KQTestA", nullptr, [&](const platform::Notification&) { a++; });
    KQObjectHelper::observerNotificationName(&owner, "KQTestB", nullptr, [&](const platform::Notification&) { b++; });
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("KQTestA");
    center.post("KQTestB");
    KQObjectHelper::removeNotificationWithName(&owner, "KQTestA");
    center.post("KQTestA");
    center.post("KQTestB");
    KQObjectHelper::removeNotifications(&owner);
    center.post("KQTestB");
    // KQTestA was posted twice, the second time after its removal, so a stays at 1. KQTestB was
    // posted three times and lost its handler before the last one, so b is 2.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    auto q = platform::Queue::create("test.notify");
    std::atomic<bool> onQueue{false};
    KQObjectHelper::observerNotificationName("KQTestC", nullptr, q, [&](const platform::Notification&) {
        onQueue = platform::Queue::current() == q;
    });
    center.post("KQTestC");
    // The empty block waits behind the handler that the post put on the queue. Without it the flag
    // could be read before the handler ran.
    q->sync([] {});
    EXPECT_TRUE(onQueue);

    // Without a queue the block runs at once on the posting thread.
    int direct = 0;
    KQObjectHelper::observerNotificationName("KQTestD", nullptr, std::shared_ptr<platform::Queue>(), [&](const platform::Notification&) { direct++; });
    center.post("KQTestD");
    EXPECT_EQ(direct, 1);
}

TEST(KQDateHelper, ServiceTextsAndParsing) {
    // The text uses a fixed +09:00 offset, so midnight UTC shows as nine o'clock.
    EXPECT_EQ(KQDateHelper::ISO8601CapticalString(platform::Date(0)), "1970-01-01T09:00:00+09:00");
    // Three spellings of one instant: Z, an offset with a colon and one without.
    auto z = KQDateHelper::dateFromISO8601(std::string("2020-01-01T00:00:00Z"));
    auto colon = KQDateHelper::dateFromISO8601(std::string("2020-01-01T09:00:00+09:00"));
    auto plain = KQDateHelper::dateFromISO8601(std::string("2020-01-01T09:00:00+0900"));
    ASSERT_TRUE(z && colon && plain);
    EXPECT_EQ(z->timeIntervalSince1970(), 1577836800);
    EXPECT_EQ(*z, *colon);
    EXPECT_EQ(*z, *plain);
    EXPECT_FALSE(KQDateHelper::dateFromISO8601(std::string("abc")).has_value());
    EXPECT_FALSE(KQDateHelper::dateFromISO8601(std::nullopt).has_value());
    // A text without an offset is taken as +09:00 time, so 09:00 on the first day is second 0.
    auto nine = KQDateHelper::dateFromISO8601CapticalString("1970-01-01T09:00:00");
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->timeIntervalSince1970(), 0);
}

TEST(KQDateHelper, DisplayStylesServerDatesAndArithmetic) {
    platform::Date d(1600000000);
    // Styles 0 and 2 give the same text, and the unknown style 7 falls back to it.
    EXPECT_EQ(KQDateHelper::displayDesc(d, 0), KQDateHelper::displayDesc(d, 2));
    EXPECT_EQ(KQDateHelper::displayDesc(d, 0), KQDateHelper::displayDesc(d, 7));
    EXPECT_EQ(KQDateHelper::displayDesc(d, 3).size(), 5u);
    EXPECT_EQ(KQDateHelper::displayDesc(d, 1).size(), 10u);
    // 1600000000 ends in 40 seconds past the minute, so the round trip works only if the default
    // text keeps the seconds.
    auto back = KQDateHelper::dateWithString(KQDateHelper::displayDesc(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timeIntervalSince1970(), 1600000000);

    // updateDate counts milliseconds: 1500 becomes 1.5 seconds. A null entry gives no date,
    // whereas a missing entry gives the date at second 0.
    Value item(Value::Dictionary{{"updateDate", 1500}});
    EXPECT_EQ(KQDateHelper::getModifyDateFromAttributes(&item)->timeIntervalSince1970(), 1.5);
    Value nullEntry(Value::Dictionary{{"updateDate", Value()}});
    EXPECT_FALSE(KQDateHelper::getModifyDateFromAttributes(&nullEntry).has_value());
    Value none(Value::Dictionary{});
    EXPECT_EQ(KQDateHelper::getModifyDateFromAttributes(&none)->timeIntervalSince1970(), 0);
    EXPECT_FALSE(KQDateHelper::getModifyDateFromAttributes(nullptr).has_value());

    // 30000 days are 2,592,000,000 seconds, above the signed 32-bit limit of 2,147,483,647.
    EXPECT_EQ(KQDateHelper::timeAfterNDays(1, 0), 86400);
    EXPECT_EQ(KQDateHelper::timeAfterNDays(30000, 0), 30000LL * 86400);  // no 32-bit wrap
    EXPECT_EQ(KQDateHelper::timeAfterNDays(-30000, 0), -30000LL * 86400);
    // One month after 31 January lands on the last day of February.
    auto jan31 = platform::Date::parse("2020-01-31 12:00", "yyyy-MM-dd HH:mm");
    ASSERT_TRUE(jan31);
    // 2020 is a leap year, so the day is clamped from 31 to 29, and the time of day stays at noon.
    int64_t feb = KQDateHelper::timeAfterNMonth(1, static_cast<int64_t>(jan31->timeIntervalSince1970()));
    EXPECT_EQ(platform::Date(static_cast<double>(feb)).format("yyyy-MM-dd HH:mm"), "2020-02-29 12:00");
}
