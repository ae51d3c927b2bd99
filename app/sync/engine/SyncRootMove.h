#pragma once

#include <mutex>
#include <optional>
#include <string>

// Moving the sync root to another place, all or nothing for the server. From the moment a move
// begins no pass starts until the stored root holds every item it held: synchronisation is
// stopped and quiet (no pass, no job) before anything is touched, and a journal beside the
// database records the step reached, so the next start settles what a killed process left
// before any pass reads a folder.
//
// Steps: "started" (nothing removed yet; a rename, or a copy under way), "copied" (the copy at
// the new place is complete; the old root's removal under way), "switching" (the new place
// becomes the root). Settling a journal:
//   started   the old root is there: it is whole, sync goes on there (a partial copy stays);
//             only the new one is: the rename happened, the root switches to it
//   copied    what the removal took from the old root is put back from the copy (which stays)
//             and the file rows go, so the next pass takes both sides as they are; when that
//             cannot be done, or the old root is gone (or holds nothing but folders), the root
//             switches to the complete copy
//   switching the switch is made again
class SyncRootMove {
public:
    enum class Result {
        Moved,     // the new place is the stored root and holds every item
        NotMoved,  // the old root is as it was (its rows too)
        PutBack,   // the old root holds every item again; its file rows are gone
    };

    // Moves oldRoot to newRoot (an empty folder there gives way first). Runs on the thread that
    // owns the preferences window; waits, bounded, for synchronisation to go quiet.
    static Result move(const std::string& oldRoot, const std::string& newRoot);

    // Whether a pass may start now: no move runs in this process and none waits to be settled.
    // A journal a killed process left is settled here first (settle answers). Call with gate()
    // held.
    static bool mayStartPass();
    // Taken around a pass's start and the start of a move, so that a pass either starts before
    // the move waits for quiet or not until it is over.
    static std::mutex& gate();

    // The journal's place beside the user's database (none without a signed-in user).
    static std::optional<std::string> journalPath();

private:
    static bool settle();
};
