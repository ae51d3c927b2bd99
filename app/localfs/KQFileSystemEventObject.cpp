/*
 * Renders a translated change as one line of text, with "(null)" for an absent source path.
 */
#include "app/localfs/KQFileSystemEventObject.h"

#include <fmt/format.h>

std::string KQFileSystemEventObject::description() const {
    return fmt::format("orgpath:{}, destpath:{}, isfolder:{}, event:{}", orgPath_ ? *orgPath_ : "(null)", destPath_,
                       isFolder_ ? 1 : 0, event_);
}
