// Names that need escaping on the wire, or that a server might escape in
// its own way: blanks, "#", "%" (alone and before hex digits, which must
// stay literal), "+", "&", "?", a leading dot, sub-delimiters and letters
// outside ASCII.
#ifndef KOLV_INTEGRATION_ODD_NAMES_H
#define KOLV_INTEGRATION_ODD_NAMES_H

#include <stddef.h>

inline constexpr const char *kOddNames[] = {
    "two words.txt", "hash#tag.txt", "100%.txt",           "per%41cent.txt",
    "plus+sign.txt", "rock&roll.txt", "why?.txt",          "Ünïcødé Straße.txt",
    "Ελληνικά.txt",  "日本語 ファイル.bin", ".leading dot", "semi;colon's=eq,comma[1].txt",
};
inline constexpr size_t kOddNameCount = sizeof kOddNames / sizeof kOddNames[0];

// A collection with the same troubles.
inline constexpr const char *kOddFolder = "sub dir #1 & ü%20+";

#endif
