#pragma once

#include <optional>
#include <string>
#include <vector>

#include "XQLogin/Struct/Configuration.h"

namespace XQLogin::UI {

// How the login screens' controls look and answer keys, as plain values the widgets read.

struct Rgb {
    int r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgb&) const = default;
};

namespace Colors {
constexpr Rgb inputError{253, 71, 43};      // entry box border and underline with an error
constexpr Rgb inputEmpty{210, 210, 210};    // underline of an empty field
constexpr Rgb inputNormal{21, 126, 251};    // entry box border, underline of a filled field
constexpr Rgb placeholder{0xd0, 0xd0, 0xd0};
constexpr Rgb termsText{118, 118, 118};
constexpr Rgb termsLink{67, 67, 67};
constexpr Rgb switchAccountHover{15, 141, 255};
constexpr Rgb clear{0, 0, 0, 0};
constexpr Rgb white{255, 255, 255};
}  // namespace Colors

// The login window: width between these, height fixed.
struct WindowLimits {
    static constexpr int minWidth = 410;
    static constexpr int maxWidth = 650;
    static constexpr int height = 652;
};

// The entry text counts as a phone number: not under target plexo, at most 999 characters,
// digits, white space and hyphens only, 7 characters or more (after trimming).
bool countsAsPhoneNumber(const std::string& text, TargetType target);
// Width of the country part of the entry box.
int countryPartWidth(bool phone);
// The clear button shows for a non-empty text that is no phone number.
bool clearButtonHidden(const std::string& text, bool phone);
// The phone field's partial-text check: digits, white space and hyphens (or nothing).
bool phoneTextAcceptable(const std::string& text);
// The text without emoji (the decimal digits, which carry the emoji property, stay).
std::string removingEmoji(const std::string& text);
// The entry field's filter: the text accepted as typed, or the last accepted one.
std::string filteredEntry(const std::string& typed, const std::string& lastAccepted);

// A flat button's look in each of its states.
struct FlatButtonStyle {
    std::string titleKey;  // localisation key; empty when the button shows no title
    int titleSize = 14;
    bool titleBold = false;
    Rgb normalTitle, normalFill, normalBorder;
    Rgb hoverTitle, hoverFill, hoverBorder;
    Rgb pressedFill;
    Rgb disabledFill{204, 204, 204};
    int radius = 1;
    bool underlineOnHover = false;
    bool pointingHand = true;
};

enum class ButtonState { normal, hover, pressed, disabled };
struct ButtonLook {
    Rgb title, fill, border;
    bool underline = false;
    bool operator==(const ButtonLook&) const = default;
};
ButtonLook lookOf(const FlatButtonStyle& style, ButtonState state);

namespace ButtonStyles {
FlatButtonStyle login();
FlatButtonStyle zeltaLogin();
FlatButtonStyle findId();
FlatButtonStyle countryList();
FlatButtonStyle openBrowser();
}  // namespace ButtonStyles

// The check box: its title colour and size, the box drawn in the normal colour when on.
struct CheckBoxLook {
    Rgb title{67, 67, 67};
    int titleSize = 14;
    Rgb box;
    Rgb mark;
};
CheckBoxLook checkBoxLook(bool on, bool hover);

// Rows of the country list.
struct CountryListRules {
    static constexpr int rowHeight = 32;
    static constexpr int visibleRows = 6;
    static constexpr int cornerRadius = 5;
    static constexpr Rgb border{230, 232, 235};
    static constexpr Rgb selectedFill{242, 246, 252};
};
std::string countryRowText(const std::string& name, const std::string& code);

// What a key does in the login screens' lists and text fields.
enum class KeyAction {
    none, moveToStart, moveToEnd, moveUp, moveDown, pageUp, pageDown, submit, minimise,
    cut, copy, paste, undo, redo, selectAll
};
enum class Key { home, end, up, down, left, right, pageUp, pageDown, returnKey, enter, escape, x, c, v, z, a, other };
KeyAction keyAction(Key key, bool control, bool shift);

}  // namespace XQLogin::UI
