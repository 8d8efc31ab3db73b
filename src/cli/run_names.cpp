/*
 * Compares the files of a run by where they lie rather than by how their names are spelled, and
 * builds frame names and message prefixes. The clash search takes two passes: the first records
 * where the inputs are read, the second checks each output against the outputs before it and
 * against those inputs.
 */
#include "cli/run_names.hpp"

#include <map>

#include "error.hpp"
#include "files/file_place.hpp"

namespace paltex {

std::vector<Error> find_clashes(const std::vector<RunFile>& files, const RunNouns& nouns) {
    return find_clashes(files, nouns, folds_case);
}

std::vector<Error> find_clashes(const std::vector<RunFile>& files, const RunNouns& nouns,
                                const std::function<bool(const std::string& directory)>& folds) {
    // Keyed by the spots of same_spot: where an input is read, where an output lands.
    std::map<FileSpot, std::size_t> inputs;
    // Must finish before the outputs are looked at, since an output can land on an input further
    // down the list. For an input given twice, emplace keeps the first index.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FilePlace place = place_of(files[i].input);
        if (const FileSpot* spot = spot_of(place, Use::read)) inputs.emplace(*spot, i);
    }
    std::vector<Error> clashes;
    std::map<FileSpot, std::size_t> outputs;
    // Whether each output directory folds case, asked once a directory (by its device and inode).
    std::map<std::pair<std::uint64_t, std::uint64_t>, bool> folding;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].output) continue;
        const std::string& output = *files[i].output;
        const FilePlace place = place_of(output);
        FileSpot written = *spot_of(place, Use::written);
        if (written.kind == FileSpot::Kind::in_directory) {
            // The false is a placeholder: asked is true only for a directory not met before, and
            // then the real answer replaces it.
            const auto [known, asked] = folding.try_emplace({written.device, written.inode}, false);
            if (asked) known->second = folds(directory_part(output));
            if (known->second) written = case_folded(written);
        }
        // The first file to claim a spot keeps it, so a third one is reported against the first,
        // not the second.
        const auto [first, inserted] = outputs.emplace(written, i);
        if (!inserted) {
            clashes.push_back(Error(Reason::output_clash, format("%s and %s would both write the %s %s\n",
                                     files[first->second].input.c_str(), files[i].input.c_str(), nouns.output,
                                     output.c_str())));
        }
        // Looked up by the spot as read, without the case folding done above, because the inputs
        // were recorded unfolded.
        const FileSpot* read = spot_of(place, Use::read);
        const auto input = read ? inputs.find(*read) : inputs.end();
        if (input != inputs.end() && input->second != i) {
            clashes.push_back(Error(Reason::output_clash, format("the %s %s of %s would replace the %s %s\n", nouns.output,
                                     output.c_str(), files[i].input.c_str(), nouns.input,
                                     files[input->second].input.c_str())));
        }
    }
    return clashes;
}

std::string frame_output_name(const std::string& output, std::size_t number) {
    const std::size_t slash = output.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = output.rfind('.');
    // A dot in a directory name or at the very start of the file name begins no extension:
    // "a.b/hero" gives "a.b/hero_2", ".hero" gives ".hero_2".
    if (dot == std::string::npos || dot <= start) dot = output.size();
    return output.substr(0, dot) + "_" + std::to_string(number) + output.substr(dot);
}

std::string prefixed(const std::string& name, const std::string& messages) {
    std::string result;
    std::size_t start = 0;
    while (start < messages.size()) {
        const std::size_t end = messages.find('\n', start);
        // The newline stays with its line, so a blank line gets the name too, and a last line
        // without a newline ends without one.
        const std::size_t stop = end == std::string::npos ? messages.size() : end + 1;
        result += name;
        result += ": ";
        result.append(messages, start, stop - start);
        start = stop;
    }
    return result;
}

}  // namespace paltex
