#include "XQLogin/Controller/XQLoginVersion.h"

extern "C" const char* XQLoginVersion() { return PLEXO_VERSION; }
