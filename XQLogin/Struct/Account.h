#pragma once

#include <string>

namespace XQLogin {

// The account to sign in with: a phone number with its calling code, an e-mail address or a
// portal (zelta) address.
struct Account {
    enum class Kind { phone = 0, email = 1, zelta = 2 };
    Kind kind = Kind::email;
    std::string phoneNo;             // phone
    std::string countryCodeViewStr;  // phone, e.g. "+81"
    std::string email;               // email and zelta

    static Account makePhone(std::string phoneNo, std::string countryCodeViewStr) {
        return Account{Kind::phone, std::move(phoneNo), std::move(countryCodeViewStr), {}};
    }
    static Account makeEmail(std::string email) { return Account{Kind::email, {}, {}, std::move(email)}; }
    static Account makeZelta(std::string email) { return Account{Kind::zelta, {}, {}, std::move(email)}; }

    // What log lines write instead of the account; never the number or the address.
    std::string logValue() const {
        switch (kind) {
        case Kind::phone: return "phone_" + countryCodeViewStr;
        case Kind::email: return "email";
        case Kind::zelta: return "zeltaEmail";
        }
        return "email";
    }
};

}  // namespace XQLogin
