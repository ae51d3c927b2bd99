#pragma once

#include <cstddef>
#include <string>

// Server-supplied names reduced to one safe path component before they name anything on disk:
// "/", NUL and other control characters become "_", "." and ".." become "_" and "__", and the
// text is cut (on a character boundary) to at most maxBytes bytes.
class SafeName {
public:
    static constexpr size_t kMaxComponentBytes = 255;

    static std::string component(const std::string& text, size_t maxBytes = kMaxComponentBytes);
    // name + id + suffix as one component: the name is shortened so that the whole fits.
    static std::string compose(const std::string& name, const std::string& id, const std::string& suffix);
};
