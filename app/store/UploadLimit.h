#pragma once

#include <cstdint>
#include <functional>

// Where the failure text of an upload over the size limit finds the user's limit in GiB. The
// composition root installs the user record's reader (wireApplication); until then the limit
// reads 0.
class UploadLimit {
public:
    static int64_t fileUploadLimitSize();
    static void setProvider(std::function<int64_t()> provider);
};
