#include "XQLogin/Struct/LoginUserInfo.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "XQLogin/Controller/LogHandoff.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"

namespace XQLogin {

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::optional<int64_t> decimalInteger(const std::string& text) {
    size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (!allDigits(text.substr(start))) return std::nullopt;
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

int64_t readNumber(const Json& dictionary, const char* key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return 0;
    if (it->is_string()) {
        if (auto value = decimalInteger(it->get<std::string>())) return *value;
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return 0;
}

std::optional<std::vector<std::string>> textList(const std::optional<Json>& value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : *value) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

}  // namespace

std::optional<uint32_t> DomainACL::IPIntegerValue(const std::string& text) {
    auto pieces = split(text, '.');
    if (pieces.size() != 4) return std::nullopt;
    uint32_t value = 0;
    for (const auto& piece : pieces) {
        if (!allDigits(piece) || piece.size() > 3) return std::nullopt;
        unsigned long octet = std::strtoul(piece.c_str(), nullptr, 10);
        if (octet > 255) return std::nullopt;
        value = (value << 8) | static_cast<uint32_t>(octet);
    }
    return value;
}

std::optional<uint32_t> DomainACL::netmaskIntegerValue(const std::string& text) {
    if (!allDigits(text) || text.size() > 10) return std::nullopt;
    unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (n > 0xFFFFFFFFull) return std::nullopt;
    if (n >= 32) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(~(0xFFFFFFFFull >> n));
}

std::optional<DomainACL> DomainACL::make(const std::string& networkSegment) {
    auto parts = split(networkSegment, '/');
    DomainACL acl;
    acl.networkSegment_ = networkSegment;
    if (parts.size() == 1 && IPIntegerValue(parts[0])) {
        acl.singleIP_ = parts[0];
        return acl;
    }
    if (parts.size() == 2) {
        auto address = IPIntegerValue(parts[0]);
        auto mask = netmaskIntegerValue(parts[1]);
        if (address && mask) {
            acl.IPAddress_ = *address;
            acl.netmask_ = *mask;
            return acl;
        }
    }
    XQ_LOG_ERROR("init(networkSegment:)", "[Login] access list entry dropped: " + networkSegment);
    return std::nullopt;
}

std::string DomainACL::description() const {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "; IPAddress = 0x%X; netmask = 0x%X", IPAddress_, netmask_);
    return "networkSegment: " + networkSegment_ + numbers;
}

LoginUserInfo::LoginUserInfo(int64_t userNo, int64_t domainId, int64_t tenantId, std::optional<std::string> email,
                             bool isUseDomainAcl, std::vector<DomainACL> domainAclList)
    : userNo_(userNo > 0 ? userNo : 0),
      domainId_(domainId),
      tenantId_(tenantId),
      email_(email.value_or("")),
      isUseDomainAcl_(isUseDomainAcl),
      domainAclList_(std::move(domainAclList)) {}

LoginUserInfo::LoginUserInfo(const Json& dictionary) {
    if (!dictionary.is_object()) return;
    userNo_ = readNumber(dictionary, "userIdNo");
    domainId_ = readNumber(dictionary, "domainId");
    tenantId_ = readNumber(dictionary, "tenantId");
    if (auto it = dictionary.find("email"); it != dictionary.end() && it->is_string()) email_ = it->get<std::string>();
    if (auto it = dictionary.find("useDomainAclYn"); it != dictionary.end()) {
        if (it->is_string()) {
            std::string upper = it->get<std::string>();
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            isUseDomainAcl_ = upper == "Y" || upper == "TRUE" || upper == "1";
        } else if (it->is_boolean()) {
            isUseDomainAcl_ = it->get<bool>();
        }
    }
    std::vector<std::string> entries;
    if (auto it = dictionary.find("domainAclList"); it != dictionary.end()) {
        if (it->is_string()) {
            const std::string text = it->get<std::string>();
            std::optional<std::vector<std::string>> list;
            if (auto decoded = TextUtilities::removingPercentEncoding(text)) list = textList(TextUtilities::jsonValue(*decoded));
            if (!list) list = textList(TextUtilities::jsonValue(text));
            if (list) entries = std::move(*list);
        } else if (auto list = textList(*it)) {
            entries = std::move(*list);
        }
    }
    for (const auto& entry : entries) {
        if (auto acl = DomainACL::make(entry)) domainAclList_.push_back(std::move(*acl));
    }
}

Json LoginUserInfo::rawValue() const {
    Json list = Json::array();
    for (const auto& acl : domainAclList_) list.push_back(acl.networkSegment());
    return Json{{"userIdNo", userNo_},
                {"domainId", domainId_},
                {"tenantId", tenantId_},
                {"email", email_},
                {"useDomainAclYn", isUseDomainAcl_ ? "Y" : "N"},
                {"domainAclList", list}};
}

}  // namespace XQLogin
