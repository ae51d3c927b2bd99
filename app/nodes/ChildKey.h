#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The key of a child in a folder's map, in 16 bytes: up to 15 bytes are held inline, longer
// keys in a block of their own.
class ChildKey {
public:
    explicit ChildKey(std::string_view text);
    ChildKey(ChildKey&& other) noexcept;
    ChildKey& operator=(ChildKey&& other) noexcept;
    ChildKey(const ChildKey&) = delete;
    ChildKey& operator=(const ChildKey&) = delete;
    ~ChildKey();

    std::string_view view() const;

    // Hash and equality that also take a plain text, so lookups make no key.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view t) const noexcept { return std::hash<std::string_view>()(t); }
        size_t operator()(const ChildKey& k) const noexcept { return (*this)(k.view()); }
    };
    struct Equal {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const noexcept {
            return text(a) == text(b);
        }
        static std::string_view text(std::string_view t) { return t; }
        static std::string_view text(const ChildKey& k) { return k.view(); }
    };

private:
    static constexpr unsigned char kLong = 0xFF;
    bool isLong() const { return bytes_[15] == kLong; }
    void release();
    // Short: the bytes, then the size in the last byte. Long: the block's address, its size,
    // and kLong in the last byte.
    alignas(8) unsigned char bytes_[16];
};
