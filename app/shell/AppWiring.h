#pragma once

// The application's composition root: fills every seam a lower layer leaves to a higher one
// (providers, sinks, presenters, observers), once, at start-up, before the main loop runs.
// Every seam registers itself with AppHooks; the wiring test checks that none stays empty.
void wireApplication();

// The shell's synchronisation calls: after sign-in (the user's database and sync root ready)
// and at logout, quit, session loss and sign-out.
void startSyncAfterSignIn();
// Installs, launches and links the file-launch helper (once the shell is ready to open
// placeholders, before sign-in).
void startPlaceholderOpening();
void stopSyncAtLogout();
