/*
 * Builds property-list values in memory, sends them through serialize and parse or writeFile and
 * readFile, and compares what returns with what went in. The round trips run once per format, so
 * XML and binary are held to the same answers except where a format can store less. Further tests
 * feed in cut-off, ill-formed or out-of-range data and expect an empty result or a replaced or
 * clamped value. Comparisons rest on Value equality, whose strictness about types is pinned down
 * by a test of its own.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/PropertyList.h"
#include "tests/support/TempHome.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(PropertyList, FilesRoundTripInBothFormats) {
    plexo::test::TempDir dir;
    // One entry per kind of value. The large integer is 2^53 + 1, which a double cannot hold, so a
    // number that travels through floating point comes back changed. The bytes contain two zeros
    // in a row, which would expose handling that stops at a terminator.
    Value::Dictionary root{
        {"string", Value("text with <xml> & ünïcode")},
        {"true", Value(true)},
        {"false", Value(false)},
        {"negative", Value(-7)},
        {"large", Value(int64_t(9007199254740993))},
        {"real", Value(-2.5)},
        {"bytes", Value(Value::Bytes{0xde, 0xad, 0, 0xbe, 0xef})},
        {"date", Value(Date(1234567890.0))},
        {"array", Value(Value::Array{Value(1), Value("x"), Value(Value::Dictionary{{"k", Value(false)}})})},
        {"empty", Value(Value::Dictionary{})},
    };
    // Both rounds use the same path, so the second one also covers replacing a file that already
    // exists.
    for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto path = dir.path() / "config.plist";
        Error error;
        ASSERT_TRUE(PropertyList::writeFile(path, Value(root), format, &error)) << error.description();
        std::ifstream in(path, std::ios::binary);
        std::string head(6, '\0');
        in.read(head.data(), 6);
        // Compares two truths: the binary file must start with this mark and the XML file must
        // not. A file shorter than six bytes leaves zeros in head and cannot match.
        EXPECT_EQ(head == "bplist", format == PropertyList::Format::Binary);
        auto back = PropertyList::readFile(path);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, Value(root)) << back->debugDescription();
        // Only the file itself: the temporary one was renamed over it.
        int entries = 0;
        for (auto& e : fs::directory_iterator(dir.path())) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1);
    }
    // Binary dates keep their fraction, XML ones only whole seconds.
    for (auto [format, expected] : {std::pair{PropertyList::Format::Binary, 1234567890.25},
                                    std::pair{PropertyList::Format::XML, 1234567890.0}}) {
        // The .25 has an exact binary form, so a difference comes from the format and not from
        // rounding of the input. The tolerance below is far smaller than a quarter second and
        // tells both expectations apart.
        auto back = PropertyList::parse(PropertyList::serialize(Value(Date(1234567890.25)), format));
        ASSERT_TRUE(back && back->asDate());
        EXPECT_NEAR(back->asDate()->timeIntervalSince1970(), expected, 1e-6);
    }
}

TEST(PropertyList, MissingOrCorruptFilesAnswerNoneWithAnError) {
    plexo::test::TempDir dir;
    Error error;
    EXPECT_FALSE(PropertyList::readFile(dir.path() / "absent.plist", &error).has_value());
    EXPECT_TRUE(error.is(Error::kCocoaDomain, CocoaError::FileReadNoSuchFile));
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the read. It breaks off after a key, with no value and no closing tags.
    std::ofstream(dir.path() / "bad.plist") << "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
    EXPECT_FALSE(PropertyList::readFile(dir.path() / "bad.plist", &error).has_value());
    EXPECT_TRUE(error.is(Error::kCocoaDomain, CocoaError::PropertyListReadCorrupt));
    // Writing into a missing folder fails and leaves nothing.
    EXPECT_FALSE(PropertyList::writeFile(dir.path() / "no/such/x.plist", Value(Value::Dictionary{}),
                                         PropertyList::Format::XML, &error));
    // The domain differs from the two read errors above, which also shows that the reused error
    // object was overwritten.
    EXPECT_EQ(error.domain(), Error::kPOSIXDomain);
}

TEST(Value, ConversionsAndExactAccess) {
    EXPECT_TRUE(Value().isNull());
    EXPECT_EQ(Value(3).type(), Value::Type::Int);
    EXPECT_EQ(Value(uint8_t(3)).type(), Value::Type::Int);
    // Bool stays a type of its own although C++ would convert it to an integer silently.
    EXPECT_EQ(Value(true).type(), Value::Type::Bool);
    // A string literal is a pointer, which C++ prefers to turn into bool rather than into a
    // std::string, so this guards the choice of constructor.
    EXPECT_EQ(Value("s").type(), Value::Type::String);
    EXPECT_EQ(Value(1.5).asDouble(), 1.5);
    EXPECT_EQ(Value(2).asDouble(), 2.0);
    // The as-readers do not parse: text holding a digit is no Int, though an Int is accepted as a
    // double above. The Value-readers below do parse and take a fallback.
    EXPECT_FALSE(Value("2").asInt().has_value());
    EXPECT_EQ(Value("42").intValue(), 42);
    EXPECT_TRUE(Value("YES").boolValue());
    // The fallback is true, so false can only come from recognising the text. The array on the
    // next line has no integer reading and yields its fallback 9.
    EXPECT_FALSE(Value("no").boolValue(true));
    EXPECT_EQ(Value(Value::Array{}).intValue(9), 9);
    Value d(Value::Dictionary{{"a", Value(1)}});
    EXPECT_EQ(d["a"], Value(1));
    EXPECT_TRUE(d["missing"].isNull());
    // Equal numbers of different types are unequal, so the round-trip comparisons also catch an
    // integer that returns as a real.
    EXPECT_NE(Value(1), Value(1.0));
}

namespace {

// Turns two digits at a time into one byte: "6270" gives 0x62 and 0x70, "bp". The bound i + 1
// drops a last unpaired digit and gives an empty result for empty input; a pair that does not
// start with a hex digit makes stoi throw.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

// A binary file whose dictionary key is a UTF-16 text holding U+0000 made the library abort
// the process; it reads as no property list.
const char* const kNulKeyFile =
    "62706c6973743030d101026100001001080b0e0000000000000101000000000000000300000000000000000000000000000010";

TEST(PropertyList, HostileBinaryFilesAreRefusedWithoutAborting) {
    EXPECT_FALSE(PropertyList::parse(fromHex(kNulKeyFile)).has_value());
    // The same shape with a key that is a plain UTF-16 text reads.
    std::string fine = fromHex(kNulKeyFile);
    // These two bytes are the key's single UTF-16 unit, high byte first: 0x00 0x41 is "A", the key
    // expected below. The rest of the file is unchanged, so the refusal above is due to the key
    // alone.
    fine[12] = 0x00;
    fine[13] = 0x41;
    auto back = PropertyList::parse(fine);
    ASSERT_TRUE(back && back->isDictionary());
    EXPECT_EQ(*back, Value(Value::Dictionary{{"A", Value(1)}}));
}

TEST(PropertyList, WrittenFilesStayReadable) {
    // Ill-formed UTF-8 in texts and keys is replaced, never written as it stands.
    Value::Dictionary root{{"one", Value(std::string("\xff"))}, {std::string("k\xc3"), Value("v")}};
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto back = PropertyList::parse(PropertyList::serialize(Value(root), format));
        ASSERT_TRUE(back) << "unreadable";
        // 0xff never occurs in UTF-8 and 0xc3 lacks its second byte; each turns into one U+FFFD,
        // the three bytes EF BF BD, and the valid "k" before it stays.
        EXPECT_EQ(*back, Value(Value::Dictionary{{"one", Value("\xEF\xBF\xBD")}, {"k\xEF\xBF\xBD", Value("v")}}));
    }
    // Dates beyond what the file can count are clamped to its range.
    const double reference = 978307200.0;
    // The last literal lies so close to 2147483648 that a double rounds it there, one second past
    // the upper limit checked below. The other two overshoot the range at either end.
    for (double at : {1e300, -1e300, reference + 2147483647.9999999}) {
        auto back = PropertyList::parse(PropertyList::serialize(Value(Date(at)), PropertyList::Format::Binary));
        ASSERT_TRUE(back && back->asDate());
        const double seconds = back->asDate()->timeIntervalSince1970() - reference;
        EXPECT_GE(seconds, -2147483648.0);
        EXPECT_LE(seconds, 2147483647.0);
    }
}
