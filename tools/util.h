// Small string helpers shared by the host program's parts.
#pragma once

#include <cctype>
#include <string>

namespace zhost {

// Stores a one-line reason and returns false, for the `return fail(err, ...)` idiom.
inline bool fail(std::string* err, const std::string& why) {
    if (err) *err = why;
    return false;
}

inline std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace zhost
