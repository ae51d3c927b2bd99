/*
 * Writes, reads, lists and removes extended attributes on a temporary file, and compares the
 * results with the raw system calls or with a second way of reading. Names are given without the
 * "user." prefix, which is added on the way to the kernel and taken off when listing. Failures
 * come back as an empty result plus an Error, and a missing attribute is kept apart from a missing
 * file. Links are left unfollowed unless a call asks for it, and several tests use a link beside
 * the file to show the difference.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs/ExtendedAttributes.h"
#include "tests/platform/fs/FsTestUtil.h"
#include "tests/support/TempHome.h"

using namespace platform;
using plexo::test::writeText;

namespace {

class ExtendedAttributesTest : public ::testing::Test {
protected:
    plexo::test::TempDir dir;
    // Built from dir, so it has to be declared after it. The file itself is created in SetUp, anew
    // for each test.
    std::string file = (dir.path() / "item.txt").string();
    void SetUp() override { writeText(file, "content"); }
};

// Makes a repeatable pattern: positions 0, 1 and 2 give 7, 138 and 13 (269 - 256). As 131 is odd,
// each 256 consecutive positions hold all byte values once, zero included. The same size gives the
// same bytes again, so a test can recompute the value instead of keeping it.
std::string binaryValue(size_t size) {
    std::string v(size, '\0');
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<char>((i * 131 + 7) % 256);
    return v;
}

}  // namespace

TEST_F(ExtendedAttributesTest, ValuesRoundTripByteForByte) {
    // The binary value passes its length of 8, since a string built from the bare literal would
    // end at the leading zero byte. The empty value must come back as present but empty, not as
    // missing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "hello"},
        {"empty", ""},
        {"binary", std::string("\0\x01\xff\0tail", 8)},
        {"kqdrive_share_property", R"({"$class":"KQShareProperty","id":7})"},
        {"名前", "värde ✓"},
        {"large", binaryValue(3000)},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        Error e;
        ASSERT_TRUE(ExtendedAttributes::set(file, name, value, &e)) << e.description();
        auto back = ExtendedAttributes::get(file, name, &e);
        ASSERT_TRUE(back) << e.description();
        EXPECT_EQ(*back, value);
    }
    // Setting again replaces the value, also with a shorter one.
    ASSERT_TRUE(ExtendedAttributes::set(file, "large", "short"));
    EXPECT_EQ(ExtendedAttributes::get(file, "large").value_or(""), "short");
}

TEST_F(ExtendedAttributesTest, NamesLiveInTheUserNamespace) {
    EXPECT_EQ(ExtendedAttributes::systemName("kqdrive_readonly"), "user.kqdrive_readonly");
    ASSERT_TRUE(ExtendedAttributes::set(file, "marker", "1"));
    char buf[8] = {};
    // Asks the kernel directly, so a prefix missing from both set and get could not go unnoticed.
    // The length is 1: the value is stored without a terminating zero.
    EXPECT_EQ(::lgetxattr(file.c_str(), "user.marker", buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], '1');
}

TEST_F(ExtendedAttributesTest, ValuesUpToTheFileSystemLimitAndErrorsBeyond) {
    // tmpfs keeps values up to 64 KiB; this ext4 only about one block.
    const std::string other = plexo::test::otherFileSystemFolder(dir.path().string());
    // An empty answer means there is no second file system to use; this part is then skipped and
    // the limit check below still runs.
    if (!other.empty()) {
        std::string pattern = other + "/plexo-xattr-XXXXXX";
        // mkstemp replaces the six X characters inside the string, so from here on pattern holds
        // the path of the new file.
        int fd = ::mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        ::close(fd);
        const std::string big = binaryValue(5000);
        Error e;
        EXPECT_TRUE(ExtendedAttributes::set(pattern, "big", big, &e)) << e.description();
        EXPECT_EQ(ExtendedAttributes::get(pattern, "big").value_or(""), big);
        ::unlink(pattern.c_str());
    }
    ASSERT_TRUE(ExtendedAttributes::set(file, "kept", "before"));
    Error e;
    // 70000 bytes exceed the 65536 that Linux allows for one attribute value, so this fails on
    // whichever file system holds the file.
    EXPECT_FALSE(ExtendedAttributes::set(file, "kept", binaryValue(70000), &e));
    EXPECT_EQ(e.domain(), Error::kPOSIXDomain);
    // Being too large must not be mistaken for being absent, or a caller would treat a failed
    // write as nothing stored.
    EXPECT_FALSE(ExtendedAttributes::isMissingAttribute(e));
    // A refused replacement leaves the earlier value in place.
    EXPECT_EQ(ExtendedAttributes::get(file, "kept").value_or(""), "before");
}

TEST_F(ExtendedAttributesTest, ListingStripsThePrefixAndHidesOtherNamespaces) {
    // The fallback {"x"} makes a failed listing differ from an empty one; with an empty fallback
    // both would pass.
    EXPECT_EQ(ExtendedAttributes::list(file).value_or(std::vector<std::string>{"x"}), std::vector<std::string>{});
    ASSERT_TRUE(ExtendedAttributes::set(file, "b", "2"));
    ASSERT_TRUE(ExtendedAttributes::set(file, "a", "1"));
    // Root may write the trusted namespace; it must not show up.
    if (::getuid() == 0) {
        // Other users are refused this namespace, so the attempt is made as root only.
        ASSERT_EQ(::lsetxattr(file.c_str(), "trusted.hidden", "x", 1, 0), 0);
    }
    // "b" was stored before "a", yet the expected list is in alphabetical order.
    EXPECT_EQ(ExtendedAttributes::list(file).value_or(std::vector<std::string>{}), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(ExtendedAttributes::remove(file, "a"));
    EXPECT_EQ(ExtendedAttributes::list(file).value_or(std::vector<std::string>{}), std::vector<std::string>{"b"});
}

TEST_F(ExtendedAttributesTest, MissingAttributeIsOneNamedError) {
    // Checks the error both through the helper and by its domain and code, so the two ways of
    // recognising it cannot drift apart.
    auto expectMissing = [](const Error& e) {
        EXPECT_TRUE(ExtendedAttributes::isMissingAttribute(e)) << e.description();
        EXPECT_TRUE(e.is(Error::kPOSIXDomain, ExtendedAttributes::kMissingAttributeCode));
        EXPECT_EQ(ExtendedAttributes::kMissingAttributeCode, POSIXError::NoAttribute);
    };
    Error e;
    EXPECT_FALSE(ExtendedAttributes::get(file, "never-set", &e));
    expectMissing(e);

    ASSERT_TRUE(ExtendedAttributes::set(file, "gone", "v"));
    ASSERT_TRUE(ExtendedAttributes::remove(file, "gone"));
    // Cleared before each reuse; otherwise the error of the previous call could satisfy the check
    // when the next one sets nothing.
    e = Error();
    EXPECT_FALSE(ExtendedAttributes::get(file, "gone", &e));
    expectMissing(e);
    e = Error();
    // Removing an attribute that is already gone counts as a failure, not as a silent success.
    EXPECT_FALSE(ExtendedAttributes::remove(file, "gone", &e));
    expectMissing(e);

    // A missing item is a different error.
    e = Error();
    EXPECT_FALSE(ExtendedAttributes::get(file + ".missing", "gone", &e));
    // Callers may take a missing attribute as "not marked"; a missing file must not lead them to
    // that conclusion.
    EXPECT_TRUE(e.is(Error::kPOSIXDomain, POSIXError::NoSuchFile)) << e.description();
    EXPECT_FALSE(ExtendedAttributes::isMissingAttribute(e));
}

TEST_F(ExtendedAttributesTest, SymbolicLinksAreNotFollowedUnlessAsked) {
    const std::string link = (dir.path() / "link").string();
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_TRUE(ExtendedAttributes::set(file, "on-target", "t"));

    Error e;
    // The attribute exists on the target, so finding it missing proves that the link itself was
    // asked.
    EXPECT_FALSE(ExtendedAttributes::get(link, "on-target", &e));
    EXPECT_TRUE(ExtendedAttributes::isMissingAttribute(e)) << e.description();
    EXPECT_EQ(ExtendedAttributes::list(link).value_or(std::vector<std::string>{"x"}), std::vector<std::string>{});
    // The user namespace is not allowed on links themselves; the target stays untouched.
    EXPECT_FALSE(ExtendedAttributes::set(link, "via-link", "l"));
    // Checks the target as well, because a call could report failure and still have written
    // through the link.
    EXPECT_FALSE(ExtendedAttributes::get(file, "via-link"));

    EXPECT_EQ(ExtendedAttributes::get(link, "on-target", nullptr, LinkMode::Follow).value_or(""), "t");
    // The same name and value that were refused above are accepted with Follow, so the link mode
    // alone makes the difference.
    ASSERT_TRUE(ExtendedAttributes::set(link, "via-link", "l", nullptr, LinkMode::Follow));
    EXPECT_EQ(ExtendedAttributes::get(file, "via-link").value_or(""), "l");
}

TEST_F(ExtendedAttributesTest, ReadsThroughAnOpenFolderAnswerAsReadsByPath) {
    const std::string link = (dir.path() / "link").string();
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_TRUE(ExtendedAttributes::set(file, "small", "s"));
    ASSERT_TRUE(ExtendedAttributes::set(file, "large", binaryValue(3000)));
    // getAt looks items up relative to this descriptor, which stays open through all cases and is
    // closed after the loop.
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        std::string item, name;
        LinkMode links;
    };
    // Covers a short and a long value, a missing attribute, a missing file, and one link in both
    // modes. For the link, "small" is absent when not followed and "s" when followed.
    const std::vector<Case> cases = {
        {"item.txt", "small", LinkMode::NoFollow}, {"item.txt", "large", LinkMode::NoFollow},
        {"item.txt", "never-set", LinkMode::NoFollow}, {"missing.txt", "small", LinkMode::NoFollow},
        {"link", "small", LinkMode::NoFollow}, {"link", "small", LinkMode::Follow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item + " " + c.name);
        const std::string path = (dir.path() / c.item).string();
        // Fresh for each case, so on success both keep their initial state and still compare
        // equal.
        Error byPath, byFolder;
        auto expected = ExtendedAttributes::get(path, c.name, &byPath, c.links);
        auto got = ExtendedAttributes::getAt(folder, c.item, path, c.name, &byFolder, c.links);
        // Compares the optionals themselves: both must be empty or both must hold the same bytes.
        // The read by path serves as the reference, so no expected values are listed here.
        EXPECT_EQ(got, expected);
        EXPECT_EQ(byFolder.code(), byPath.code());
        EXPECT_EQ(byFolder.domain(), byPath.domain());
    }
    ::close(folder);
}
