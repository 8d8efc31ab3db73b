/*
 * Splits path names and builds new ones from their text alone, never asking the system whether
 * anything exists. Two rules find where the last component starts: base_name_start follows the
 * platform's own separators and serves directory_part, while component_start accepts both slashes
 * everywhere and serves the extension, stem and renaming functions. On POSIX the two therefore
 * differ for a name holding a backslash. Drives count only in Windows builds, but device names are
 * recognised in every build.
 */
#include "files/file_names.hpp"

namespace paltex {

namespace {

#ifdef _WIN32
constexpr bool WINDOWS_NAMES = true;
#else
constexpr bool WINDOWS_NAMES = false;
#endif

// The drive of a Windows name, "C:" in "C:x.png" and "C:\\art\\x.png": 2, else 0.
std::size_t drive_length(std::string_view name) {
    const bool letter = name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return WINDOWS_NAMES && letter && name[1] == ':' ? 2 : 0;
}

bool is_separator(char c) { return c == '/' || (WINDOWS_NAMES && c == '\\'); }

// The extension rule takes both separators everywhere, and a drive on Windows.
std::size_t component_start(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? drive_length(name) : separator + 1;
}

}  // namespace

std::size_t base_name_start(std::string_view name) {
    if (!WINDOWS_NAMES) {
        // A backslash is an ordinary character here: "a\b.png" is one component starting at 0.
        const std::size_t slash = name.rfind('/');
        return slash == std::string_view::npos ? 0 : slash + 1;
    }
    return component_start(name);
}

std::string directory_part(const std::string& name) {
    const std::size_t start = base_name_start(name);
    const std::size_t drive = drive_length(name);
    // Tested before the drive, whose length is also 0 when there is none; otherwise "x.png" would
    // give an empty directory instead of ".".
    if (start == 0) return ".";
    if (start == drive) return name.substr(0, drive);  // "C:", the drive's current directory
    // The separator before the base name goes, unless it is the root's own.
    return name.substr(0, start - 1 == drive ? start : start - 1);
}

bool is_windows_device_name(std::string_view name) {
    if (name.starts_with("\\\\.\\") || name.starts_with("//./")) return true;
    // A trailing colon is skipped in the search, so "NUL:" is not cut after its own colon, while
    // "C:NUL" is still cut after the drive. For ":" alone the subtraction wraps round to a huge
    // position, which simply searches the whole name.
    const std::size_t separator = name.find_last_of("/\\:", name.ends_with(':') ? name.size() - 2 : std::string_view::npos);
    std::string_view device = name.substr(separator == std::string_view::npos ? 0 : separator + 1);
    if (device.ends_with(':')) device.remove_suffix(1);
    std::string upper(device);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static constexpr std::string_view NAMED[] = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"};
    for (const std::string_view known : NAMED) {
        if (upper == known) return true;
    }
    // COM1 to COM9, LPT1 to LPT9.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

std::optional<std::size_t> extension_start(std::string_view name) {
    const std::size_t component = component_start(name);
    const std::size_t dot = name.rfind('.');
    // A dot before the last component belongs to a directory: in "a.b/pic" the dot is at 1 and the
    // component at 4, so there is no extension.
    if (dot == std::string_view::npos || dot < component) return std::nullopt;
    return dot;
}

// A name without an extension gives nothing, whereas png_name_for simply appends its own.
std::optional<std::string> texture_name_for(std::string_view picture_name) {
    const std::optional<std::size_t> dot = extension_start(picture_name);
    if (!dot) return std::nullopt;
    return std::string(picture_name.substr(0, *dot)) + ".TPL";
}

std::string png_name_for(std::string_view texture_name) {
    return std::string(texture_name.substr(0, extension_start(texture_name).value_or(texture_name.size()))) +
           ".png";
}

std::string in_directory(std::string_view name, std::string_view directory) {
    const std::string_view base = name.substr(component_start(name));
    // A bare drive takes no slash, since "C:" with "x.png" must stay "C:x.png": "C:/x.png" would
    // mean the drive's root. The emptiness test comes first because back() needs a character.
    const bool ends_whole = !directory.empty() && (is_separator(directory.back()) ||
                                                   (drive_length(directory) == directory.size()));
    return std::string(directory) + (ends_whole ? "" : "/") + std::string(base);
}

std::string_view stem_of(std::string_view name) {
    const std::size_t start = component_start(name);
    // extension_start never returns a position before `start`, so the length cannot wrap.
    // "art/pic.v2.png" has start 4 and extension 10, giving the six characters "pic.v2".
    return name.substr(start, extension_start(name).value_or(name.size()) - start);
}

}  // namespace paltex
