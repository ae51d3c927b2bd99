#include "app/sync/tree/SyncServices.h"

#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/SyncRemote.h"
#include "platform/foundation/Date.h"
#include "platform/fs/FileSystem.h"

namespace {
thread_local const SyncServices::Scope* threadScope = nullptr;

const std::shared_ptr<const SyncServices>& defaults() {
    // Kept for late threads.
    static const auto* services =
        new std::shared_ptr<const SyncServices>(std::make_shared<const SyncServices>(SyncServices::processDefaults()));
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

const SyncServices& SyncServices::current() { return threadScope ? *threadScope->services_ : *defaults(); }

std::shared_ptr<const SyncServices> SyncServices::currentShared() {
    return threadScope ? threadScope->services_ : defaults();
}

SyncServices::Scope::Scope(std::shared_ptr<const SyncServices> services)
    : services_(services ? std::move(services) : defaults()),
      previous_(threadScope),
      files_(services_->files ? std::make_unique<platform::ThreadFileSystem>(services_->files) : nullptr) {
    threadScope = this;
}

SyncServices::Scope::~Scope() {
    files_.reset();
    threadScope = previous_;
}

double syncNow() {
    const auto& services = SyncServices::current();
    return services.now ? services.now() : defaults()->now();
}

std::shared_ptr<KQDBMgr> syncDatabase() {
    const auto& services = SyncServices::current();
    return services.database ? services.database() : defaults()->database();
}
