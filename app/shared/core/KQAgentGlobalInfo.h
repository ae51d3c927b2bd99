#pragma once

// Where the file-launch helper lives, below the user's home folder.
class KQAgentGlobalInfo {
public:
    static const char* relativePackagePath() { return "Library/Application Support/ZeltaPlexoDrive/"; }
    static const char* openWithName() { return "ZELTA PLEXO Drive FileLauncher"; }
};
