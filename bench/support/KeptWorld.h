#pragma once

// A benchmark file's shared world: made on first use and never destroyed, since the singletons
// it set up may be gone by the time static objects are. At exit its emulator is stopped and its
// scratch folders (the home, the emulator's content) are removed, so runs leave nothing behind.
#include <cstdlib>
#include <filesystem>

namespace plexo::bench {

template <class World>
World& keptWorld() {
    static World* w = new World();
    [[maybe_unused]] static const bool cleaned = [] {
        std::atexit([] {
            w->emulator.stop();
            std::error_code ec;
            std::filesystem::remove_all(w->emulator.scratch(), ec);
            std::filesystem::remove_all(w->home.root(), ec);
        });
        return true;
    }();
    return *w;
}

}  // namespace plexo::bench
