/*
 * Expands a pattern by walking it from the front, one component at a time. expand_wildcards keeps
 * the paths spelt so far, beginning with one empty path, and each component lengthens, multiplies
 * or drops them. Names come from the caller's lister, so nothing here touches the file system
 * itself. matches_wildcards judges a single name, and past the first wildcard it judges plain
 * components too, so that letter case folds alike in both.
 */
#include "cli/globs.hpp"

#include <algorithm>

namespace paltex {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both count on every platform, so a backslash cannot escape a wildcard.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// One component of a pattern and the separators written behind it.
struct Component {
    std::string name;
    std::string separators;
};

// /art//a*.png gives ("", "/"), ("art", "//") and ("a*.png", ""). Joined in order, the parts give
// the pattern back, which is how its spelling survives.
std::vector<Component> components_of(const std::string& pattern) {
    std::vector<Component> components;
    std::size_t i = 0;
    // A leading separator (an absolute path) belongs to the first component, as its prefix.
    std::string lead;
    while (i < pattern.size() && is_separator(pattern[i])) lead += pattern[i++];
    if (!lead.empty()) components.push_back({"", lead});
    while (i < pattern.size()) {
        Component c;
        while (i < pattern.size() && !is_separator(pattern[i])) c.name += pattern[i++];
        while (i < pattern.size() && is_separator(pattern[i])) c.separators += pattern[i++];
        components.push_back(std::move(c));
    }
    return components;
}

}  // namespace

bool has_wildcards(std::string_view argument) { return argument.find_first_of("*?") != std::string_view::npos; }

bool matches_wildcards(std::string_view pattern, std::string_view name, bool fold_case) {
    // The usual walk with one star to go back to: linear in practice, never exponential.
    std::size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        // The star is tested before the plain comparison; otherwise a name that holds a '*' itself
        // would use the star up as one ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || (fold_case ? lower(pattern[p]) == lower(name[n]) : pattern[p] == name[n]))) {
            ++p, ++n;
        } else if (star != std::string_view::npos) {
            // The last star takes one character more and the rest is tried again. For a*b and
            // "aabb" the star takes "a", then b meets the first b with a letter left over, so the
            // star takes "ab" and the last b matches.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> expand_wildcards(const std::string& pattern, const DirectoryLister& list, bool fold_case) {
    if (!has_wildcards(pattern)) return {pattern};
    const std::vector<Component> components = components_of(pattern);
    std::vector<std::string> paths = {""};
    bool expanded = false;  // a component with wildcards is behind
    for (std::size_t k = 0; k < components.size() && !paths.empty(); ++k) {
        const Component& c = components[k];
        std::vector<std::string> next;
        if (!has_wildcards(c.name)) {
            for (const std::string& path : paths) {
                // Behind a wildcard, only what is there: a*/x.png names no b/x.png that is not.
                if (expanded && !c.name.empty()) {
                    const std::optional<std::vector<std::string>> names = list(path);
                    const auto same = [&](const std::string& name) { return matches_wildcards(c.name, name, fold_case); };
                    if (!names || std::none_of(names->begin(), names->end(), same)) continue;
                }
                // Ahead of the first wildcard a component is added unchecked; a directory that is
                // not there shows when listing it fails.
                next.push_back(path + c.name + c.separators);
            }
        } else {
            expanded = true;
            for (const std::string& path : paths) {
                const std::optional<std::vector<std::string>> names = list(path);
                if (!names) continue;
                std::vector<std::string> matched;
                for (const std::string& name : *names) {
                    if (name.starts_with('.') && !c.name.starts_with('.')) continue;
                    if (matches_wildcards(c.name, name, fold_case)) matched.push_back(name);
                }
                // The lister promises no order, so the names are sorted by their bytes to give the
                // same arguments each time.
                std::sort(matched.begin(), matched.end());
                for (const std::string& name : matched) {
                    // A component followed by a separator must be a directory: listed, or dropped.
                    if (!c.separators.empty() && !list(path + name + c.separators)) continue;
                    next.push_back(path + name + c.separators);
                }
            }
        }
        paths = std::move(next);
    }
    // The untouched pattern is returned, not the part that did match.
    if (paths.empty()) return {pattern};
    return paths;
}

std::vector<std::string> expand_arguments_wildcards(const std::vector<std::string>& arguments,
                                                    const DirectoryLister& list, bool fold_case) {
    std::vector<std::string> expanded;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            expanded.push_back(arguments[i]);
            continue;
        }
        // Options pass through here as well; one without a wildcard comes back as the single
        // string it was.
        for (std::string& path : expand_wildcards(arguments[i], list, fold_case)) expanded.push_back(std::move(path));
    }
    return expanded;
}

}  // namespace paltex
