// The login library's readings of the auth server's token and key answers: any JSON, of any
// member types, reads as a value or as missing, never as an exception.
#include <nlohmann/json.hpp>

#include "XQLogin/API/EncryptDeviceIDAPI.h"
#include "XQLogin/Struct/LoginUserInfo.h"
#include "XQLogin/Struct/TokenAnswer.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json answer = nlohmann::json::parse(plexo::fuzz::text(data, size), nullptr, false);
    if (answer.is_discarded()) return 0;
    if (auto remain = XQLogin::TokenAnswer::remainTime(answer); remain && !(*remain > 0)) __builtin_trap();
    XQLogin::TokenAnswer::shownText(answer, "returnCode");
    XQLogin::TokenAnswer::shownText(answer, "remainTime");
    XQLogin::EncryptKeyAPI::readKeyAnswer(answer);
    return 0;
}
