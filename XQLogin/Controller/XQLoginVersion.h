#pragma once

// Version of the login library, for the application's --version line.
extern "C" const char* XQLoginVersion();
