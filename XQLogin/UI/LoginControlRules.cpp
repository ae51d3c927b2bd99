#include "XQLogin/UI/LoginControlRules.h"

#include <regex>

#include "XQLogin/Controller/LoginWebPolicy.h"

namespace XQLogin::UI {

namespace {

constexpr Rgb blueFill{15, 141, 255};
constexpr Rgb blueHover{16, 136, 244};
constexpr Rgb bluePressed{20, 130, 233};
constexpr Rgb green{60, 199, 90};

}  // namespace

bool countsAsPhoneNumber(const std::string& raw, TargetType target) {
    return LoginWebPolicy::isPhoneType(LoginWebPolicy::cleanedText(raw, TargetType::plexo), target);
}

int countryPartWidth(bool phone) { return phone ? 165 : 20; }

bool clearButtonHidden(const std::string& text, bool phone) { return phone || text.empty(); }

bool phoneTextAcceptable(const std::string& text) {
    static const std::regex phone("^[0-9\\s-]+$");
    return text.empty() || (text.size() <= 999 && std::regex_match(text, phone));
}

std::string removingEmoji(const std::string& text) {
    // Characters are taken as UTF-8 sequences; a lead byte's scalar decides.
    auto isEmoji = [](uint32_t c) {
        return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
               c == 0xFE0F || c == 0x200D || c == 0x20E3 || c == 0x00A9 || c == 0x00AE || (c >= 0x2190 && c <= 0x21FF) ||
               (c >= 0xE0020 && c <= 0xE007F);
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        uint32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
        for (size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!isEmoji(c)) out.append(text, i, len);
        i += len;
    }
    return out;
}

std::string filteredEntry(const std::string& typed, const std::string& lastAccepted) {
    static const std::regex allowed("^[A-Za-z0-9\\s@._!-]*$");
    if (typed.size() > 999 || !std::regex_match(typed, allowed)) return lastAccepted;
    return typed;
}

ButtonLook lookOf(const FlatButtonStyle& s, ButtonState state) {
    switch (state) {
    case ButtonState::hover: return {s.hoverTitle, s.hoverFill, s.hoverBorder, s.underlineOnHover};
    case ButtonState::pressed: return {s.hoverTitle, s.pressedFill, s.hoverBorder, false};
    case ButtonState::disabled: return {s.normalTitle, s.disabledFill, s.normalBorder, false};
    case ButtonState::normal: break;
    }
    return {s.normalTitle, s.normalFill, s.normalBorder, false};
}

namespace ButtonStyles {

FlatButtonStyle login() {
    FlatButtonStyle s;
    s.titleKey = "login_step1_button_login";
    s.titleBold = true;
    s.normalTitle = s.hoverTitle = Colors::white;
    s.normalFill = blueFill;
    s.normalBorder = {30, 115, 217};
    s.hoverFill = blueHover;
    s.hoverBorder = {20, 120, 239};
    s.pressedFill = bluePressed;
    s.radius = 8;
    return s;
}

FlatButtonStyle zeltaLogin() {
    FlatButtonStyle s;
    s.titleKey = "login_step1_integrate_zelta_id";
    s.normalTitle = s.hoverTitle = {34, 34, 34};
    s.normalFill = Colors::white;
    s.normalBorder = s.hoverBorder = {229, 229, 230};
    s.hoverFill = {242, 242, 242};
    s.pressedFill = {232, 232, 233};
    s.radius = 8;
    return s;
}

FlatButtonStyle findId() {
    FlatButtonStyle s;
    s.titleKey = "login_step1_button_find_id";
    s.normalTitle = s.hoverTitle = {67, 67, 67};
    s.normalFill = s.hoverFill = s.pressedFill = Colors::white;
    s.normalBorder = s.hoverBorder = Colors::white;
    s.underlineOnHover = true;
    return s;
}

FlatButtonStyle countryList() {
    FlatButtonStyle s;
    s.titleSize = 13;
    s.normalTitle = s.hoverTitle = Colors::clear;
    s.normalFill = Colors::clear;
    s.normalBorder = s.hoverBorder = Colors::clear;
    s.hoverFill = s.pressedFill = {249, 250, 252};
    return s;
}

FlatButtonStyle openBrowser() {
    FlatButtonStyle s;
    s.normalTitle = s.hoverTitle = {63, 66, 71};
    s.normalFill = s.hoverFill = s.pressedFill = Colors::white;
    s.normalBorder = s.hoverBorder = Colors::clear;
    return s;
}

}  // namespace ButtonStyles

CheckBoxLook checkBoxLook(bool on, bool hover) {
    CheckBoxLook look;
    look.box = on ? Colors::inputNormal : (hover ? Rgb{160, 160, 160} : Rgb{190, 190, 190});
    look.mark = on ? Colors::white : Colors::clear;
    return look;
}

std::string countryRowText(const std::string& name, const std::string& code) { return name + " (" + code + ")"; }

KeyAction keyAction(Key key, bool control, bool shift) {
    if (control) {
        switch (key) {
        case Key::x: return KeyAction::cut;
        case Key::c: return KeyAction::copy;
        case Key::v: return KeyAction::paste;
        case Key::z: return shift ? KeyAction::redo : KeyAction::undo;
        case Key::a: return KeyAction::selectAll;
        default: return KeyAction::none;
        }
    }
    switch (key) {
    case Key::home: return KeyAction::moveToStart;
    case Key::end: return KeyAction::moveToEnd;
    case Key::up: case Key::left: return KeyAction::moveUp;
    case Key::down: case Key::right: return KeyAction::moveDown;
    case Key::pageUp: return KeyAction::pageUp;
    case Key::pageDown: return KeyAction::pageDown;
    case Key::returnKey: case Key::enter: return KeyAction::submit;
    case Key::escape: return KeyAction::minimise;
    default: return KeyAction::none;
    }
}

}  // namespace XQLogin::UI
