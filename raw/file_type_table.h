// The file-type ids of carving: a short code and a description per id. Ids 1 to 68 are
// the built-in types; 1000 to 1999 are handed to users' own types as they are first met.
#pragma once

#include <string_view>

inline constexpr int kRawFileTypeCount = 2000;
inline constexpr int kFirstBuiltInRawType = 1;
inline constexpr int kLastBuiltInRawType = 68;
inline constexpr int kFirstUserRawType = 1000;
inline constexpr int kLastUserRawType = 1999;
// A code entry holds at most 4 characters and its NUL; a description at most 79.
inline constexpr int kRawTypeCodeSize = 5;
inline constexpr int kRawTypeDescriptionSize = 80;

// The code of `id`; empty for ids without one and for ids outside the table.
std::string_view GetRawFileTypeCode(int id);
// The description of `id`; empty when it has none (users' types never have one).
std::string_view GetRawFileTypeDescription(int id);

// The id of a user type named `name`: the id whose code already equals the name (case
// ignored), else the first free user id, which then takes the name. Names are kept to
// their first 4 characters, which is also what is compared. -1 when every user id
// already carries another name.
int AssignUserRawFileType(std::string_view name);
