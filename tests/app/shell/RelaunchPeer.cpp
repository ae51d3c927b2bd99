// The relaunch test's application: "start" wires the application, opens a user's database with
// one row still waiting in its writer and relaunches itself; the relaunched process (no
// argument) notes whether the first one had ended and how it left the database. Lines go to
// the file named by RELAUNCH_RECORD.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/shell/AppWiring.h"
#include "app/store/KQDBCipherHelper.h"
#include "app/store/KQDBManager.h"
#include "app/store/KQSyncDataBaseMgr.h"

namespace {

void append(const std::string& line) {
    std::ofstream(std::getenv("RELAUNCH_RECORD"), std::ios::app) << line << "\n";
}

// Ended: no such process, or one that has exited and waits to be reaped.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::shared_ptr<KQDBMgr> openUserDatabase() {
    KQPreferences::setUserIDNum("1001");
    return KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user1001"), std::string("1001"));
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("RELAUNCH_RECORD")) return 2;
    if (argc == 2 && std::string(argv[1]) == "start") {
        wireApplication();
        if (!openUserDatabase()) return 3;
        KQFileInformationDB row;
        row.setRelativePath(std::string("/Docs/a.txt"));
        row.setResourceKey(std::string("rk-waiting"));
        KQSyncDataBaseMgr::shareManager().enqueueSaveFileToDBTask(row);
        const std::string path = KQDBManager::shareManager()->dbPath();
        append("first " + std::to_string(::getpid()) + " " + path + " waiting " +
               (KQSyncDataBaseMgr::shareManager().isCompletedSaveFilesToDB() ? "none" : "yes"));
        KQCommonTool::relaunchApplication();
        return 4;
    }
    if (argc != 1) return 2;
    std::ifstream in(std::getenv("RELAUNCH_RECORD"));
    std::string word, path;
    pid_t first = 0;
    in >> word >> first >> path;
    const bool firstEnded = ended(first);
    const unsigned status = KQDBCipherHelper::dbStatusWithPath(path);
    auto db = openUserDatabase();
    const bool rowKept = db && db->getFileInformationDBWithResourcekey(std::string("rk-waiting")).has_value();
    KQSyncDataBaseMgr::clear();
    std::ostringstream line;
    line << "second ended " << firstEnded << " encrypted " << (status == KQDBCipherHelper::kStatusEncrypted)
         << " row " << rowKept << " args " << argc;
    append(line.str());
    return 0;
}
