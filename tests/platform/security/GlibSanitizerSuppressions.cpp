// GLib, GIO and libsecret are not built with ThreadSanitizer: their own locks and atomics (the
// GDBus worker thread hands memory to the caller's thread) are invisible to it and show up as
// races. Reports whose stacks pass through those libraries are silenced; our code is still
// checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libsecret-1.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libsecret-1.so\n";
}
