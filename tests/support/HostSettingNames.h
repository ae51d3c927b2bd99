#pragma once

#include "app/transport/HostTable.h"

namespace plexo::test {

// The deployment file's name of each host setting, as a deployer writes it (README).
inline const char* hostSettingName(HostTable::Role role) {
    switch (role) {
    case HostTable::kDriveApi: return "driveApi";
    case HostTable::kServiceApi: return "serviceApi";
    case HostTable::kAuth: return "auth";
    case HostTable::kStatistics: return "statistics";
    case HostTable::kStorage: return "storage";
    case HostTable::kDocViewer: return "docViewer";
    case HostTable::kAdminApi: return "adminApi";
    case HostTable::kClickStatistics: return "clickStatistics";
    case HostTable::kDocuments: return "documents";
    case HostTable::kDriveWeb: return "driveWeb";
    case HostTable::kAdminService: return "adminService";
    case HostTable::kNotice: return "notice";
    case HostTable::kClassicFile: return "classicFile";
    case HostTable::kAdminService2: return "adminService2";
    case HostTable::kBrokerProduction: return "brokerProduction";
    case HostTable::kBrokerAlpha: return "brokerAlpha";
    case HostTable::kBrokerStage: return "brokerStage";
    case HostTable::kBrokerStageJp1: return "brokerStageJp1";
    default: return "";
    }
}

}  // namespace plexo::test
