// File names as artkit prints them: a name may hold any byte but '/' and the zero, and printed raw
// a newline would forge a message line, an escape sequence would drive the terminal, and a
// bidirectional control would show the name's parts in another order.
#pragma once

#include <string>
#include <string_view>

// `name` with what cannot be shown as it is escaped, on a terminal or not: "\n", "\t" and "\r";
// every other C0 control, DEL, the C1 controls (U+0080 to U+009F, each of their two bytes) and
// every byte that is not part of valid UTF-8 as "\xHH"; the bidirectional controls (U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) as "\u{HHHH}". Spaces, other characters and '\'
// stay as they are.
std::string printable_name(std::string_view name);
