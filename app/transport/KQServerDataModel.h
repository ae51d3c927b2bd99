#pragma once

// The blocking facade over both request layers. Only the call the classic client needs is
// here yet: the reload of the personal-folder flag.
class KQServerDataModel {
public:
    // Asks the service for the user configuration and waits; on an answer sets
    // KQUserInfo::isUserivatefolder from serviceFunction.usePrivateFolder. A failure keeps the
    // flag. Never call it on the typed layer's callback queue.
    static void loadUsePrivateFolder();
};
