/*
 * Keeps an item's custom icon in a GIO attribute as a file URI, converting from a path on writing
 * and back to one on reading. Writing turns a GIO failure into an Error, while reading folds every
 * failure into an empty result. The picture lookup is separate: it works on the file name and the
 * disk alone.
 */
#include "platform/desktop/DesktopMetadata.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace platform {

namespace {

constexpr const char* kCustomIcon = "metadata::custom-icon";
constexpr const char* kDomain = "GIO";

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using FilePtr = std::unique_ptr<GFile, Unref>;

// Takes ownership of failure and frees it, so the caller must not touch it afterwards. A null
// failure gives code -1 and the text "refused".
Error fromGError(GError* failure, const std::string& path) {
    Error error(kDomain, failure ? failure->code : -1);
    error.setInfo(Error::kDescriptionKey, path + ": " + (failure ? failure->message : "refused"));
    if (failure) g_error_free(failure);
    return error;
}

}  // namespace

bool DesktopMetadata::setCustomIcon(const std::string& path, const std::optional<std::string>& imageFile,
                                    Error* error) {
    FilePtr file(g_file_new_for_path(path.c_str()));
    GError* failure = nullptr;
    gboolean done = false;
    if (imageFile) {
        // Fails for a relative path; done then stays false and failure holds the reason.
        gchar* uri = g_filename_to_uri(imageFile->c_str(), nullptr, &failure);
        if (uri) {
            done = g_file_set_attribute_string(file.get(), kCustomIcon, uri, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS,
                                               nullptr, &failure);
            g_free(uri);
        }
    } else {
        // An attribute of no type removes it from the store.
        done = g_file_set_attribute(file.get(), kCustomIcon, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr,
                                    G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &failure);
    }
    if (done) return true;
    // Built even when the caller passed no error, because this call also frees the GError.
    Error why = fromGError(failure, path);
    if (error) *error = why;
    return false;
}

std::optional<std::string> DesktopMetadata::customIcon(const std::string& path) {
    FilePtr file(g_file_new_for_path(path.c_str()));
    GFileInfo* info =
        g_file_query_info(file.get(), kCustomIcon, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    if (!info) return std::nullopt;
    std::optional<std::string> image;
    if (const char* uri = g_file_info_get_attribute_string(info, kCustomIcon)) {
        // A URI that names no local file converts to null and leaves image empty.
        if (gchar* name = g_filename_from_uri(uri, nullptr, nullptr)) {
            image = name;
            g_free(name);
        }
    }
    g_object_unref(info);
    return image;
}

std::string DesktopMetadata::pictureOf(const std::string& imageFile) {
    std::filesystem::path picture(imageFile);
    // The match is case-sensitive: "a/Disk.icns" looks for "a/Disk.png", but "a/Disk.ICNS" comes
    // back unchanged.
    if (picture.extension() != ".icns") return imageFile;
    picture.replace_extension(".png");
    std::error_code ec;
    return std::filesystem::is_regular_file(picture, ec) ? picture.string() : imageFile;
}

}  // namespace platform
