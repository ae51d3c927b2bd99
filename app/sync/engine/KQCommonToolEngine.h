#pragma once

#include <string>

// The common tools' query on the engine: it reads the controller, so it lives with the engine.
class KQCommonToolEngine {
public:
    // Whether the administrator's filter list forbids the name's extension.
    static bool isFileForbidByServer(const std::string& pathOrName);
};
