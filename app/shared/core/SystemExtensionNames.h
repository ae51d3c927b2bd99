#pragma once

#include <cstdint>
#include <string>

// What the application and the file-access guard agree on: the guard's process and socket
// names, the calls on its socket and the one message id.
namespace sysext_names {

// The guard's program name, looked for among the running processes.
inline constexpr const char* kSystemExtensionId = "PlexoDriveApp.SystemExtension";
// The application's identity; only the verified application may open placeholders.
inline constexpr const char* kDriveBundleId = "PlexoDriveApp";
// Shipped signing team identifier (a setting of both sides).
inline constexpr const char* kDefaultTeamIdentifier = "ZPLXDRIVE0";
inline constexpr const char* kServiceSuffix = "PlexoDriveApp.SystemExtension.xpc";
// Posted inside the guard once its file-event client runs.
inline constexpr const char* kLaunchedNotification = "es_client_launched_notification";

// Calls the guard takes.
inline constexpr const char* kSendMessageMethod = "sendMessageToSystemExtension";
inline constexpr const char* kCheckFullDiskAccessMethod = "checkFullDiskAccessPrivilege";
inline constexpr const char* kCheckLaunchedMethod = "checkEndpointSecurityLaunched";
// The call the application takes.
inline constexpr const char* kDidLaunchMethod = "endpointSecurityDidLaunch";

inline constexpr uint64_t kSyncInfoMessageId = 100;

// The socket's service name: team identifier, a dot, the suffix.
inline std::string serviceName(const std::string& teamIdentifier = kDefaultTeamIdentifier) {
    return teamIdentifier + "." + kServiceSuffix;
}

}  // namespace sysext_names
