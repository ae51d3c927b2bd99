#pragma once

#include <functional>
#include <memory>

class KQDBMgr;
class SyncRemote;
namespace platform {
class FileSystem;
class ThreadFileSystem;
}  // namespace platform

// What the sync core (tree, decision, job manager, executor) takes from outside besides the tree
// and the executor themselves: the file system it reads and changes files through, the clock its
// records carry, the database and the remote its requests go to. An engine holds its own and
// installs them (Scope) on its pass thread and on the thread of each job it runs; the remote
// installs them again around the blocks of the requests made there. Anywhere else the process's
// defaults answer: the process's file system, the wall clock, the signed-in user's database and
// the request layers.
struct SyncServices {
    // Not owned; must outlive the engine that installs it.
    platform::FileSystem* files = nullptr;
    // Seconds since 1970.
    std::function<double()> now;
    // The signed-in user's database (none while nobody is signed in).
    std::function<std::shared_ptr<KQDBMgr>()> database;
    // The requests of the core (SyncRemote.h).
    std::shared_ptr<SyncRemote> remote;

    bool isComplete() const { return files && now && database && remote; }

    // Today's answers: the process's file system, the wall clock, the database manager's, the
    // request layers.
    static SyncServices processDefaults();
    // The calling thread's (inside a Scope), else the process defaults.
    static const SyncServices& current();
    // The same, shared: a holder keeps them valid after the Scope that installed them ends.
    static std::shared_ptr<const SyncServices> currentShared();

    // Installs services on the calling thread for the life of the object, holding them.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<const SyncServices> services);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<const SyncServices> services_;
        const Scope* previous_;
        std::unique_ptr<platform::ThreadFileSystem> files_;
        friend struct SyncServices;
    };
};

// The calling thread's clock and database (a member left empty answers as the process's).
double syncNow();
std::shared_ptr<KQDBMgr> syncDatabase();
