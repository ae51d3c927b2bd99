// How the history page is called: escaping, pieces and the one-at-a-time queue.
#include <gtest/gtest.h>

#include <QString>

#include "app/ui/history/HistoryScripts.h"

// Checks the call text sent to the page. U+2028 and U+2029 end a line in older JavaScript string
// literals, so they are escaped like \n and \r.
TEST(HistoryScripts, LiteralsCarryEveryTextExactly) {
    EXPECT_EQ(history::callScript("f", "a\\b'c\"d\ne\rf\xE2\x80\xA8g\xE2\x80\xA9h"),
              "f('a\\\\b\\'c\\\"d\\ne\\rf\\u2028g\\u2029h')");
    // U+2027 is the neighbour of U+2028 and shares its first two UTF-8 bytes, so this fails if the
    // escaping looks at fewer than all three.
    EXPECT_EQ(history::callScript("f", "\xE2\x80\xA7 caf\xC3\xA9"), "f('\xE2\x80\xA7 caf\xC3\xA9')");
}

TEST(HistoryScripts, LongTextsGoInPiecesOfSixteenThousandUnits) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;
    } cases[] = {{40000, {16000, 16000, 8000}}, {16000, {16000}}, {0, {}}, {16001, {16000, 1}}};
    for (const auto& c : cases) {
        auto calls = history::piecewiseCalls("g", std::string(c.length, 'x'));
        // One call more than there are pieces: the closing 'END'. An empty text has no piece and
        // still gets that call.
        ASSERT_EQ(calls.size(), c.pieces.size() + 1) << c.length;
        // The 5 is the wrapping g(''); an x needs no escape, so 16000 units give a call of 16005
        // characters.
        for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(calls[i].size(), c.pieces[i] + 5) << c.length;
        EXPECT_EQ(calls.back(), "g('END')");
    }
    // A pair of UTF-16 units is never cut: the piece ends before it.
    std::string text(15999, 'x');
    // The emoji would fill units 16,000 and 16,001, across the limit, so the first piece stops at
    // 15,999.
    text += "\xF0\x9F\x98\x80" "yz";
    auto parts = history::pieces(text);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(QString::fromStdString(parts[0]).size(), 15999);
    EXPECT_EQ(parts[1], "\xF0\x9F\x98\x80" "yz");
}

TEST(HistoryScripts, ScriptsRunOneAfterAnother) {
    std::vector<std::string> ran;
    std::vector<std::function<void()>> pending;
    history::ScriptQueue queue([&](const std::string& s, std::function<void()> done) {
        ran.push_back(s);
        pending.push_back(std::move(done));
    });
    queue.evaluate("a");
    queue.evaluate("b");
    queue.evaluate("c");
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
    // Finishing "a" starts "b" inside this very call; nothing else drives the queue.
    pending.back()();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    pending.back()();
    pending.back()();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.waiting(), 0u);
}
