#include "files/file_names.hpp"

namespace paltex {

namespace {

std::size_t component_start(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace

std::optional<std::size_t> extension_start(std::string_view name) {
    const std::size_t component = component_start(name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < component) return std::nullopt;
    return dot;
}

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
    return std::string(directory) + (directory.ends_with('/') ? "" : "/") + std::string(base);
}

std::string_view stem_of(std::string_view name) {
    const std::size_t start = component_start(name);
    return name.substr(start, extension_start(name).value_or(name.size()) - start);
}

}  // namespace paltex
