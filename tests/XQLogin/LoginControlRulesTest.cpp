// The login screens' drawing and key rules.
#include <gtest/gtest.h>

#include "XQLogin/UI/LoginControlRules.h"
#include "platform/web/qt/QtWebView.h"

using namespace XQLogin;
using namespace XQLogin::UI;

// Pins the lower bound with a pair of neighbours: six digits are no phone number, seven are.
// Spaces and hyphens don't count against the text, so " 010-1234 5678 " passes, while a letter or
// an @ rules it out. The target decides too: "0101234567" would be long enough, but under plexo it
// isn't taken as a number.
TEST(LoginControlRules, PhoneNumbersShowTheCountryPart) {
    struct Case {
        const char* text;
        TargetType target;
        bool phone;
    } cases[] = {
        {"123456", TargetType::zorpPlexo, false},      {"1234567", TargetType::zorpPlexo, true},
        {" 010-1234 5678 ", TargetType::zorpPlexo, true}, {"1234567@corp.example", TargetType::zorpPlexo, false},
        {"0101234567", TargetType::plexo, false},      {"12345a7", TargetType::zeltaplexo, false},
        {"", TargetType::zorpPlexo, false},
    };
    for (const auto& c : cases) {
        const bool phone = countsAsPhoneNumber(c.text, c.target);
        EXPECT_EQ(phone, c.phone) << c.text;
        EXPECT_EQ(countryPartWidth(phone), c.phone ? 165 : 20) << c.text;
    }
    // Digits alone aren't enough: a run of 1000 is refused, so the length has an upper bound as
    // well.
    EXPECT_FALSE(countsAsPhoneNumber(std::string(1000, '1'), TargetType::zorpPlexo));
    // Either condition hides the button: an empty text, or the flag, which wins even when there is
    // a full number to clear.
    EXPECT_TRUE(clearButtonHidden("", false));
    EXPECT_TRUE(clearButtonHidden("01012345678", true));
    EXPECT_FALSE(clearButtonHidden("amy@", false));
}

// The empty text has to be accepted, or the field could not be cleared again. A plus sign and
// brackets are refused, so a calling code such as "+82" can't be entered as part of the number.
// The length limit lies between the last two rows: 999 digits pass, 1000 don't.
TEST(LoginControlRules, PhoneFieldTakesDigitsSpacesAndHyphensOnly) {
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {{"", true}, {"010 1234-5678", true}, {"010a", false}, {"+82", false}, {"(02)", false},
                 {std::string(999, '1'), true}, {std::string(1000, '1'), false}};
    for (const auto& c : cases) EXPECT_EQ(phoneTextAcceptable(c.text), c.accepted) << c.text.substr(0, 20);
}

// A refused text is replaced as a whole by the last accepted one, not stripped of its bad
// characters: "amy#" falls back to "amy" because that is the last text, and 1000 letters fall back
// to "a".
TEST(LoginControlRules, EntryFilterKeepsTheLastAcceptedText) {
    struct Case {
        std::string typed, last, shown;
    } cases[] = {{"amy@corp.example", "", "amy@corp.example"}, {"amy\xF0\x9F\x98\x80", "am", "amy"},
                 {"amy#", "amy", "amy"},  {"a_b.c-d!e f", "", "a_b.c-d!e f"},
                 {"\xED\x95\x9C", "x", "x"},  {std::string(1000, 'a'), "a", "a"}};
    // Emoji are removed before the filter runs. In the second row this order gives "amy";
    // filtering first would refuse the text and fall back to "am".
    for (const auto& c : cases) EXPECT_EQ(filteredEntry(removingEmoji(c.typed), c.last), c.shown) << c.typed.substr(0, 20);
    EXPECT_EQ(removingEmoji("1\xEF\xB8\x8F\xE2\x83\xA3 9"), "1 9");  // the keycap goes, the digit stays
}

// In the login style the first colour stays white through the four states while the second changes
// with each. Disabled turns the second one grey but takes the third from the normal state. For
// findId, hover and normal share their colours and differ just in the final flag.
TEST(LoginControlRules, FlatButtonsFollowTheirStates) {
    const auto login = ButtonStyles::login();
    EXPECT_EQ(login.radius, 8);
    EXPECT_EQ(login.titleKey, "login_step1_button_login");
    struct Case {
        FlatButtonStyle style;
        ButtonState state;
        ButtonLook look;
    } cases[] = {
        {login, ButtonState::normal, {{255, 255, 255}, {15, 141, 255}, {30, 115, 217}, false}},
        {login, ButtonState::hover, {{255, 255, 255}, {16, 136, 244}, {20, 120, 239}, false}},
        {login, ButtonState::pressed, {{255, 255, 255}, {20, 130, 233}, {20, 120, 239}, false}},
        {login, ButtonState::disabled, {{255, 255, 255}, {204, 204, 204}, {30, 115, 217}, false}},
        {ButtonStyles::zeltaLogin(), ButtonState::hover, {{34, 34, 34}, {242, 242, 242}, {229, 229, 230}, false}},
        {ButtonStyles::findId(), ButtonState::hover, {{67, 67, 67}, {255, 255, 255}, {255, 255, 255}, true}},
        {ButtonStyles::findId(), ButtonState::normal, {{67, 67, 67}, {255, 255, 255}, {255, 255, 255}, false}},
        {ButtonStyles::countryList(), ButtonState::pressed, {Colors::clear, {249, 250, 252}, Colors::clear, false}},
    };
    // The title key and the state number name the failing row, since the looks themselves hold
    // nothing but colours.
    for (const auto& c : cases) EXPECT_EQ(lookOf(c.style, c.state), c.look) << c.style.titleKey << int(c.state);
}

TEST(LoginControlRules, ChromeAndCheckBox) {
    EXPECT_EQ(WindowLimits::minWidth, 410);
    EXPECT_EQ(WindowLimits::maxWidth, 650);
    EXPECT_EQ(WindowLimits::height, 652);
    EXPECT_EQ(Colors::inputError, (Rgb{253, 71, 43}));
    EXPECT_EQ(Colors::inputNormal, (Rgb{21, 126, 251}));
    EXPECT_EQ(Colors::inputEmpty, (Rgb{210, 210, 210}));
    EXPECT_EQ(checkBoxLook(true, false).box, Colors::inputNormal);
    EXPECT_EQ(checkBoxLook(true, false).mark, Colors::white);
    // An unticked box hides its mark by an alpha of zero, so the mark's other colour parts don't
    // matter here.
    EXPECT_EQ(checkBoxLook(false, false).mark.a, 0);
    // The second flag alone must change the box, even when it isn't ticked.
    EXPECT_NE(checkBoxLook(false, true).box, checkBoxLook(false, false).box);
    EXPECT_EQ(countryRowText("Korea", "+82"), "Korea (+82)");
}

// Letters act only together with Control: x alone gives none, so it stays ordinary typing. Shift
// then tells redo from undo on z. Control with a key outside the table's named ones also gives
// none.
TEST(LoginControlRules, KeysOfListsAndFields) {
    struct Case {
        Key key;
        bool control, shift;
        KeyAction action;
    } cases[] = {
        {Key::home, false, false, KeyAction::moveToStart}, {Key::end, false, false, KeyAction::moveToEnd},
        {Key::up, false, false, KeyAction::moveUp},        {Key::down, false, false, KeyAction::moveDown},
        {Key::pageUp, false, false, KeyAction::pageUp},    {Key::pageDown, false, false, KeyAction::pageDown},
        {Key::returnKey, false, false, KeyAction::submit}, {Key::enter, false, false, KeyAction::submit},
        {Key::escape, false, false, KeyAction::minimise},  {Key::x, true, false, KeyAction::cut},
        {Key::c, true, false, KeyAction::copy},            {Key::v, true, false, KeyAction::paste},
        {Key::z, true, false, KeyAction::undo},            {Key::z, true, true, KeyAction::redo},
        {Key::a, true, false, KeyAction::selectAll},       {Key::x, false, false, KeyAction::none},
        {Key::other, true, false, KeyAction::none},
    };
    for (const auto& c : cases) EXPECT_EQ(keyAction(c.key, c.control, c.shift), c.action) << int(c.key) << c.control << c.shift;
}

// Two independent rules are combined here. A root process gets --no-sandbox appended unless it is
// already there, so it isn't doubled. A remote debugging port in the given flags is dropped unless
// debug is set, and the rest, such as --lang=en, is kept.
TEST(LoginControlRules, EngineFlagsOpenNoSandboxOrInspectorUnasked) {
    using platform::web::QtWebView;
    struct Case {
        const char* given;
        bool root, debug;
        const char* flags;
    } cases[] = {
        {"", false, false, ""},
        {"", true, false, "--no-sandbox"},
        {"--no-sandbox", true, true, "--no-sandbox"},
        {"--remote-debugging-port=9222 --lang=en", false, false, "--lang=en"},
        {"--remote-debugging-port=9222", true, true, "--remote-debugging-port=9222 --no-sandbox"},
    };
    for (const auto& c : cases) EXPECT_EQ(QtWebView::engineFlags(c.given, c.root, c.debug), c.flags) << c.given;
}
