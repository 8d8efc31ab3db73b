// File names and arguments between paltex's UTF-8 and the UTF-16 of the Windows calls (Windows
// builds only): every name goes to the system through the wide-character calls, whatever the
// console's code page.
#pragma once

#include <string>
#include <string_view>

namespace paltex {

// The UTF-16 form of a UTF-8 name; bytes that are not UTF-8 become U+FFFD, which names no
// file a user typed.
std::wstring wide_name(std::string_view utf8);

// The UTF-8 form of a UTF-16 name or argument.
std::string utf8_name(std::wstring_view wide);

}  // namespace paltex
