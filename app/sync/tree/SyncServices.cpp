#include "app/sync/tree/SyncServices.h"

#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/SyncRemote.h"
#include "platform/foundation/Date.h"
#include "platform/fs/FileSystem.h"

namespace {
thread_local const SyncServices* threadServices = nullptr;

const SyncServices& defaults() {
    static const SyncServices* services = new SyncServices(SyncServices::processDefaults());  // kept for late threads
    return *services;
}
}  // namespace

SyncServices SyncServices::processDefaults() {
    SyncServices services;
    services.files = &platform::FileSystem::process();
    services.now = [] { return platform::Date::now().timeIntervalSince1970(); };
    services.database = [] { return KQSyncDataBaseMgr::shareManager().getDBMgr(); };
    services.remote = SyncRemote::processShared();
    return services;
}

const SyncServices& SyncServices::current() { return threadServices ? *threadServices : defaults(); }

SyncServices::Scope::Scope(const SyncServices& services)
    : previous_(threadServices),
      files_(services.files ? std::make_unique<platform::ThreadFileSystem>(services.files) : nullptr) {
    threadServices = &services;
}

SyncServices::Scope::~Scope() {
    files_.reset();
    threadServices = previous_;
}

double syncNow() {
    const auto& services = SyncServices::current();
    return services.now ? services.now() : defaults().now();
}

std::shared_ptr<KQDBMgr> syncDatabase() {
    const auto& services = SyncServices::current();
    return services.database ? services.database() : defaults().database();
}
