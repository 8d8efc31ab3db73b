// The rules both programs follow for a run of several inputs: which outputs would clash, and
// every line of an input's messages prefixed by its name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace paltex {

// One input of a run and the output it would write (nothing: it has no output name).
struct RunFile {
    std::string input;
    std::optional<std::string> output;
};

// What the inputs and outputs of a program are called in its messages.
struct RunNouns {
    const char* input;   // "picture" for paltex
    const char* output;  // "texture" for paltex
};

// Messages of inputs that would write one output, or write over another input of the run:
// which one got there first would depend on the order of the work. An input named like its
// own output is left to its own message, when it is converted.
//   Error : A and B would both write the OUTPUT NAME
//   Error : the OUTPUT NAME of A would replace the INPUT B
// In a directory that folds case (`folds`, files/file_place.hpp's folds_case unless given), two
// output names that differ only in letter case are one output.
std::vector<Error> find_clashes(const std::vector<RunFile>& files, const RunNouns& nouns);
std::vector<Error> find_clashes(const std::vector<RunFile>& files, const RunNouns& nouns,
                                const std::function<bool(const std::string& directory)>& folds);

// The output of frame `number` of an input whose one output would be `output` (--frames):
// "_NUMBER" before its extension, "art/hero.TPL" giving "art/hero_2.TPL"; added at the end of a
// name without one.
std::string frame_output_name(const std::string& output, std::size_t number);

// Every line of `messages` behind "NAME: ".
std::string prefixed(const std::string& name, const std::string& messages);

}  // namespace paltex
