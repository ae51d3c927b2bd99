/*
 * Reads, writes, lists and removes extended attributes, adding the "user." prefix for short names
 * and taking full names in the SystemName methods. Reads and listings call the system directly and
 * retry while the size changes; writes and removals go through FileSystem::current(). getAt first
 * reads relative to an open folder and falls back to the full path where that call cannot serve.
 * One helper turns failures into an Error, giving a missing attribute a code of its own that
 * isMissingAttribute recognises.
 */
#include "platform/fs/ExtendedAttributes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/fs/FileSystem.h"

namespace platform {

namespace {

constexpr const char* kUserPrefix = "user.";
constexpr const char* kAttributeNameKey = "ExtendedAttributeName";
// A value that keeps growing between the size query and the read is asked for again a few times.
constexpr int kReadAttempts = 8;

void fail(Error* error, int err, const std::string& path, const std::string& name) {
    if (!error) return;
    // ENOATTR and ENODATA (and whatever a file system answers for "no such attribute") are one error.
    if (err == ENODATA) err = static_cast<int>(ExtendedAttributes::kMissingAttributeCode);
    *error = Error::fromErrno(err, path);
    if (!name.empty()) error->setInfo(kAttributeNameKey, name);
}

// getxattrat (Linux 6.13): the same number on every architecture.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif

// Handed to the kernel as it is, so the order and widths of the fields are fixed; its size, 16
// bytes, goes along as the last argument.
struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// Cleared once the kernel (or a sandbox) refuses the call: the path walk is used from then on.
std::atomic<bool> gRelativeReads{true};

// One read relative to the folder; -1 with errno as getxattr sets it.
ssize_t getAtCall(int folder, const std::string& item, const std::string& sname, void* buf, size_t size,
                  bool follow) {
    // The flags field stays 0 for a read; whether links are followed is told by the call's own
    // flags argument.
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
    return static_cast<ssize_t>(::syscall(SYS_getxattrat, folder, item.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
                                          sname.c_str(), &args, sizeof(args)));
}

// Reads one value through `call(buffer, size)` (a getxattr-shaped call): most values are small and
// one call reads them (a missing one costs the one call too); a larger one is sized, then read.
// Without a value, `err` holds the call's errno.
template <typename Call>
std::optional<std::string> readValue(Call call, int& err) {
    char small[1024];
    ssize_t got = call(small, sizeof(small));
    // A length of 0 is a present but empty value and gives "", not none.
    if (got >= 0) return std::string(small, static_cast<size_t>(got));
    err = errno;
    // ERANGE means the value is larger than the buffer; for any other error a bigger buffer would
    // not help.
    if (err != ERANGE) return std::nullopt;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // A null buffer of size 0 asks for the length only. A 3000-byte value fails the small
        // read, is sized at 3000 and then read; had it grown to 3500 in between, ERANGE would
        // start another round.
        ssize_t size = call(nullptr, 0);
        if (size < 0) {
            err = errno;
            return std::nullopt;
        }
        std::string value(static_cast<size_t>(size), '\0');
        got = call(value.data(), value.size());
        if (got >= 0) {
            // The value may have shrunk since it was sized, so the unused tail is cut off.
            value.resize(static_cast<size_t>(got));
            return value;
        }
        err = errno;
        if (err != ERANGE) return std::nullopt;
    }
    err = ERANGE;
    return std::nullopt;
}

}  // namespace

std::string ExtendedAttributes::systemName(const std::string& name) { return kUserPrefix + name; }

bool ExtendedAttributes::isMissingAttribute(const Error& error) {
    return error.is(Error::kPOSIXDomain, kMissingAttributeCode);
}

std::optional<std::string> ExtendedAttributes::getSystemName(const std::string& path, const std::string& sname,
                                                             Error* error, LinkMode links) {
    auto call = [&](void* buf, size_t size) {
        return links == LinkMode::Follow ? ::getxattr(path.c_str(), sname.c_str(), buf, size)
                                         : ::lgetxattr(path.c_str(), sname.c_str(), buf, size);
    };
    int err = 0;
    auto value = readValue(call, err);
    if (!value) fail(error, err, path, sname);
    return value;
}

bool ExtendedAttributes::setSystemName(const std::string& path, const std::string& sname, const std::string& value,
                                       Error* error, LinkMode links) {
    int rc = FileSystem::current().setxattr(path, sname, value, links == LinkMode::Follow);
    // Relies on FileSystem's setxattr leaving errno set when it returns nonzero, as the system
    // call does.
    if (rc != 0) fail(error, errno, path, sname);
    return rc == 0;
}

std::optional<std::vector<std::string>> ExtendedAttributes::listSystemNames(const std::string& path, Error* error,
                                                                            LinkMode links) {
    auto call = [&](char* buf, size_t size) {
        return links == LinkMode::Follow ? ::listxattr(path.c_str(), buf, size)
                                         : ::llistxattr(path.c_str(), buf, size);
    };
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        ssize_t size = call(nullptr, 0);
        if (size < 0) {
            fail(error, errno, path, "");
            return std::nullopt;
        }
        std::string buf(static_cast<size_t>(size), '\0');
        ssize_t got = call(buf.data(), buf.size());
        // The list grew between the two calls, so it is sized again, up to kReadAttempts rounds in
        // all.
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) {
            fail(error, errno, path, "");
            return std::nullopt;
        }
        std::vector<std::string> names;
        size_t pos = 0;
        // Each name ends with a NUL: "user.a" and "user.bc" take 7 + 8 = 15 bytes and start at 0
        // and 7. The walk is bounded by got, not by the buffer size, as the list may have shrunk
        // since it was sized.
        while (pos < static_cast<size_t>(got)) {
            size_t end = buf.find('\0', pos);
            if (end == std::string::npos || end > static_cast<size_t>(got)) end = static_cast<size_t>(got);
            if (end > pos) names.push_back(buf.substr(pos, end - pos));
            pos = end + 1;
        }
        // The kernel promises no order, so sorting makes the result repeatable; list() keeps this
        // order.
        std::sort(names.begin(), names.end());
        return names;
    }
    fail(error, ERANGE, path, "");
    return std::nullopt;
}

std::optional<std::string> ExtendedAttributes::get(const std::string& path, const std::string& name, Error* error,
                                                   LinkMode links) {
    return getSystemName(path, systemName(name), error, links);
}

// item, seen from folder, and path have to name the same file: the first serves the relative read,
// the second the fallback and the error.
std::optional<std::string> ExtendedAttributes::getAt(int folder, const std::string& item, const std::string& path,
                                                     const std::string& name, Error* error, LinkMode links,
                                                     bool* missing) {
    if (missing) *missing = false;
    const std::string sname = systemName(name);
    auto failed = [&](int err) -> std::optional<std::string> {
        if (missing) *missing = err == ENODATA;
        fail(error, err, path, sname);
        return std::nullopt;
    };
    const bool follow = links == LinkMode::Follow;
    if (gRelativeReads.load(std::memory_order_relaxed)) {
        int err = 0;
        auto value = readValue(
            [&](void* buf, size_t size) { return getAtCall(folder, item, sname, buf, size, follow); }, err);
        if (value) return value;
        // These stand for a kernel or sandbox without the call, so later reads in this process go
        // straight to the path. EINVAL falls through as well but leaves the flag set, and the next
        // read tries the relative call again.
        if (err == ENOSYS || err == EPERM || err == E2BIG) {
            gRelativeReads.store(false, std::memory_order_relaxed);
        } else if (err != EINVAL) {
            // EINVAL: not this call's form on this kernel, and the path walk answers
            return failed(err);
        }
    }
    // A local Error is needed because the caller may pass none and still ask for missing; it also
    // leaves *error untouched on success.
    Error walked;
    auto value = getSystemName(path, sname, &walked, links);
    if (!value) {
        if (missing) *missing = isMissingAttribute(walked);
        if (error) *error = walked;
    }
    return value;
}

bool ExtendedAttributes::set(const std::string& path, const std::string& name, const std::string& value,
                             Error* error, LinkMode links) {
    return setSystemName(path, systemName(name), value, error, links);
}

bool ExtendedAttributes::remove(const std::string& path, const std::string& name, Error* error, LinkMode links) {
    std::string sname = systemName(name);
    int rc = FileSystem::current().removexattr(path, sname, links == LinkMode::Follow);
    if (rc != 0) fail(error, errno, path, sname);
    return rc == 0;
}

std::optional<std::vector<std::string>> ExtendedAttributes::list(const std::string& path, Error* error,
                                                                 LinkMode links) {
    auto all = listSystemNames(path, error, links);
    if (!all) return std::nullopt;
    const std::string prefix = systemName("");
    std::vector<std::string> names;
    // Names from other namespaces are left out: "user.tag" is listed as "tag", "security.selinux"
    // not at all. A bare "user." is left out too, as its short name would be empty.
    for (const auto& n : *all)
        if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) names.push_back(n.substr(prefix.size()));
    return names;
}

}  // namespace platform
