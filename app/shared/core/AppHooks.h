#pragma once

#include <functional>
#include <string>
#include <vector>

// The seams a lower layer leaves for a higher one to fill (providers, sinks, presenters,
// observers). Each seam registers here, where its setter lives, so the composition root's test
// can tell that every one of them is filled after the wiring ran.
class AppHooks {
public:
    struct Hook {
        std::string name;
        std::function<bool()> isInstalled;
    };
    // Registers a seam; returns true so a file can register from a static initialiser.
    static bool add(std::string name, std::function<bool()> isInstalled);
    static std::vector<Hook> all();
    // The names of the registered seams that are not filled now.
    static std::vector<std::string> missing();
};
