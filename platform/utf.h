// UTF-16 names from disk to the UTF-8 the rest of the program holds. UTF-8 stands in
// for the "ANSI code page", so every character keeps its form.
#pragma once

#include <string>
#include <string_view>

namespace platform {

void AppendUtf8(std::string& out, char32_t codePoint);
// A unit that names no character (an unpaired surrogate) becomes '_'.
std::string Utf16ToUtf8(std::u16string_view units);

}  // namespace platform
