/*
 * Stores settings in a temporary home and checks what reaches the disk, a second UserDefaults
 * object and another process. Changes are held in memory first and reach the domain's plist file
 * on synchronize, after a short delay or when a process exits; synchronize also brings in what
 * others wrote. The probe helper starts a separate program on the same domain, so its answers come
 * from the file and not from this process's memory. TempHome has to exist before settings are
 * written, because the file's place follows the home in force.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Names both the plist file and the domain passed to the probe, which is how the two processes
// meet in one file.
const char* kDomain = "com.plexodrive.tests.defaults";

// Runs the probe process; answers its output without the line end.
std::string probe(const std::vector<std::string>& args) {
    // The domain goes ahead of the command, so {"get", "soon"} becomes program, domain, get, soon.
    std::vector<std::string> argv = {DEFAULTS_PROBE, kDomain};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int status = plexo::test::runCommand(argv, &out);
    // A failing probe is reported with its output, yet the text is still returned and the caller's
    // comparison runs too.
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified. Callers compare whole lists, or rely on the plain plist name
    // coming before the same name with a suffix.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(UserDefaults, TypedValuesPersistInAPlistFileWrittenAtomically) {
    plexo::test::TempHome home;
    Value::Dictionary dict{{"nested", Value(Value::Array{Value(1), Value("two")})}, {"flag", Value(true)}};
    Date when(1700000000.25);
    {
        UserDefaults defaults(kDomain);
        EXPECT_EQ(defaults.filePath(), home.configHome() / (std::string(kDomain) + ".plist"));
        EXPECT_FALSE(defaults.objectForKey("name").has_value());
        defaults.setString("name", "Zoë");
        defaults.setBool("enabled", true);
        defaults.setInteger("count", -42);
        // Does not fit 32 bits, so a narrowing on the way to the file or back would show.
        defaults.setInteger("big", int64_t(1) << 40);
        defaults.set("ratio", Value(0.125));
        defaults.setData("blob", Value::Bytes{0, 1, 2, 255});
        defaults.setArray("list", Value::Array{Value("a"), Value(2), Value(3.5)});
        defaults.setDictionary("dict", dict);
        defaults.set("when", Value(when));
        defaults.setString("gone", "soon");
        // Set and removed before anything was synchronized; the key must not reappear when the
        // file is read again.
        defaults.removeObject("gone");
        EXPECT_EQ(defaults.stringForKey("name"), "Zoë");
        // The object goes out of scope right after this, so the readings further down depend on
        // the file.
        ASSERT_TRUE(defaults.synchronize());
    }
    // A temporary file left over from the atomic write would appear as a second entry.
    EXPECT_EQ(folderEntries(home.configHome()), (std::vector<std::string>{std::string(kDomain) + ".plist"}));
    // Exactly mode 0600: the file is readable and writable by its owner alone. The mask drops the
    // file-type-independent extra bits such as set-user-ID from the comparison.
    EXPECT_EQ(fs::status(home.configHome() / (std::string(kDomain) + ".plist")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    UserDefaults again(kDomain);
    EXPECT_EQ(again.stringForKey("name"), "Zoë");
    EXPECT_TRUE(again.boolForKey("enabled"));
    EXPECT_EQ(again.integerForKey("count"), -42);
    EXPECT_EQ(again.integerForKey("big"), int64_t(1) << 40);
    EXPECT_EQ(again.objectForKey("ratio"), Value(0.125));
    EXPECT_EQ(again.objectForKey("blob"), Value(Value::Bytes{0, 1, 2, 255}));
    EXPECT_EQ(again.arrayForKey("list"), (Value::Array{Value("a"), Value(2), Value(3.5)}));
    EXPECT_EQ(again.dictionaryForKey("dict"), dict);
    auto stored = again.objectForKey("when");
    ASSERT_TRUE(stored && stored->asDate());
    // The quarter second has to survive, so the file must be in a form that keeps fractions of
    // dates.
    EXPECT_NEAR(stored->asDate()->timeIntervalSince1970(), when.timeIntervalSince1970(), 1e-6);
    EXPECT_FALSE(again.objectForKey("gone").has_value());
    // Typed readers answer none for another type, zero/false for absent keys.
    EXPECT_FALSE(again.stringForKey("count").has_value());
    EXPECT_EQ(again.integerForKey("absent"), 0);
    EXPECT_FALSE(again.boolForKey("absent"));
}

TEST(UserDefaults, ChangesCrossProcessesAfterSynchronize) {
    plexo::test::TempHome home;
    UserDefaults defaults(kDomain);
    defaults.setString("fromParent", "hello");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(probe({"get", "fromParent"}), "\"hello\"");

    // The child writes another key; our key survives the child's write and theirs shows up
    // here after synchronize.
    probe({"set", "fromChild", "world"});
    // Reading answers from what this object already holds; another process's write becomes visible
    // only through synchronize.
    EXPECT_FALSE(defaults.objectForKey("fromChild").has_value());
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey("fromChild"), "world");
    // Both writers changed the same file. The child kept the parent's key, and the reload kept it
    // as well, so writes merge key by key instead of replacing the whole domain.
    EXPECT_EQ(defaults.stringForKey("fromParent"), "hello");

    // A process that never synchronizes still writes its change when it exits.
    probe({"set-later", "atExit", "flushed"});
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey("atExit"), "flushed");

    // A removal is seen by the other side too.
    defaults.removeObject("fromChild");
    // Merging must carry removals too: with additions alone, the child's old value would return
    // from the file.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(probe({"get", "fromChild"}), "<none>");
    EXPECT_EQ(probe({"get", "fromParent"}), "\"hello\"");
}

TEST(UserDefaults, ChangesAreWrittenShortlyWithoutSynchronize) {
    plexo::test::TempHome home;
    UserDefaults defaults(kDomain);
    defaults.setString("soon", "written");
    auto end = std::chrono::steady_clock::now() + 30s;
    // Polls because the delay before the write is not fixed. The loop also ends at its deadline,
    // so existence is asserted again before the probe is asked.
    while (!fs::exists(defaults.filePath()) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(defaults.filePath()));
    EXPECT_EQ(probe({"get", "soon"}), "\"written\"");
}

TEST(UserDefaults, DomainMustBeAFileName) {
    // The domain becomes part of a file name. An empty name and the two dot names are refused, and
    // so is "a/b", which would lead into a subfolder.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_THROW(UserDefaults{bad}, std::invalid_argument) << bad;
    }
    EXPECT_EQ(UserDefaults::standard().domain(), UserDefaults::kDefaultDomain);
}

TEST(UserDefaults, AnUnreadableFileIsSetAsideAndTheDomainStartsEmpty) {
    plexo::test::TempHome home;
    // The binary file whose UTF-16 key holds U+0000 (it made the property-list library abort).
    const std::string hex =
        "62706c6973743030d101026100001001080b0e0000000000000101000000000000000300000000000000000000000000000010";
    std::string bytes;
    // The digits are paired without a check for an odd count, so the literal must keep an even
    // length.
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const fs::path file = home.configHome() / (std::string(kDomain) + ".plist");
    // Nothing has been stored under this new home yet, so the folder for the planted file is made
    // by hand.
    fs::create_directories(file.parent_path());
    { std::ofstream(file, std::ios::binary) << bytes; }
    {
        UserDefaults defaults(kDomain);
        EXPECT_FALSE(defaults.objectForKey(std::string(1, '\0')));  // the file's one key
        // The domain must be usable again right away: this change is written to the normal path,
        // where the unreadable file had been.
        defaults.setString("fresh", "start");
        ASSERT_TRUE(defaults.synchronize());
        // Nothing of the unreadable file was carried into the domain.
        auto written = PropertyList::readFile(defaults.filePath());
        ASSERT_TRUE(written && written->isDictionary());
        EXPECT_EQ(*written->dictionaryPtr(), (Value::Dictionary{{"fresh", Value("start")}}));
    }
    auto names = folderEntries(home.configHome());
    // Asserted rather than expected, since names[1] is used next. The sort in folderEntries puts
    // the new plist first and the set-aside copy second.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], std::string(kDomain) + ".plist");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // end of the name open.
    EXPECT_EQ(names[1].rfind(std::string(kDomain) + ".plist.unreadable-", 0), 0u);
    std::ifstream kept(home.configHome() / names[1], std::ios::binary);
    // Compares byte for byte: the old file was moved aside whole, not rewritten or shortened.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), bytes);
    EXPECT_EQ(UserDefaults(kDomain).stringForKey("fresh"), "start");
}

TEST(UserDefaults, AChangeAfterTheHomeMovedBelongsToTheNewHome) {
    // Created before either home and outliving the first, so one object sees the home change
    // beneath it.
    UserDefaults defaults(kDomain);
    fs::path first;
    {
        plexo::test::TempHome home;
        defaults.setString("early", "first home");
        // Remembered now, because this home disappears with the block and its folder is checked at
        // the end.
        first = defaults.filePath();
    }
    // The first home is gone with its change not yet written; the next change and a reload
    // keep to the home named now, and nothing recreates the old one.
    plexo::test::TempHome home;
    defaults.setString("late", "second home");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey("late").value_or(""), "second home");
    EXPECT_EQ(probe({"get", "late"}), "\"second home\"");
    // A delayed write of the "early" change would have had to create this folder again.
    EXPECT_FALSE(fs::exists(first.parent_path()));
}

// Every way the readers' answers can change raises the count; reads leave it.
TEST(UserDefaults, TheChangeCountGrowsWithEachChangeReadersMaySee) {
    plexo::test::TempHome home;
    UserDefaults defaults(kDomain);
    // Order matters: the removal needs the key stored by the first entry, and the last entry finds
    // "fromChild" absent until its probe writes it.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"set", [&] { defaults.setInteger("limit", 5); }},
        {"remove", [&] { defaults.removeObject("limit"); }},
        {"another process's change, synchronized", [&] {
             probe({"set", "fromChild", "world"});
             ASSERT_TRUE(defaults.synchronize());
         }},
    };
    for (const auto& [what, change] : changes) {
        // Nothing left pending: the delayed write has nothing to change meanwhile.
        ASSERT_TRUE(defaults.synchronize());
        // Taken after the synchronize, so a rise further down comes from the change under test and
        // not from an earlier one.
        const uint64_t before = defaults.changeCount();
        defaults.objectForKey("limit");
        defaults.stringForKey("fromChild");
        EXPECT_EQ(defaults.changeCount(), before) << what;
        change();
        // Asks only for growth. The size of the step is left open, as one change may raise the
        // count more than once.
        EXPECT_GT(defaults.changeCount(), before) << what;
    }
    EXPECT_FALSE(defaults.objectForKey("limit"));
    EXPECT_EQ(defaults.stringForKey("fromChild"), "world");
}
