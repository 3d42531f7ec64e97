// mimeengine_charsets.h - the charset names behind the indices that the MIME
// engine hands to hosts.
//
// The engine reports the charset of every child's name as an index into this
// table (the items' SetCharset and GetCharset).  The order is part of the
// interface and never changes; no two names are equal when letter case is
// ignored.
#ifndef MIMEENGINE_CHARSETS_H
#define MIMEENGINE_CHARSETS_H

#include "mimeengine.h"

// Turns the charset index that the engine reports for a child's name into a printable name,
// through a constant table and one bounds-checked lookup that share KOV_CHARSET_COUNT as their
// limit. The number ending each row is the index of its first entry, so "UTF-8" is 10 and
// "ISO-8859-1", fifth in the row marked 30, is 34. Aliases have entries of their own: 34 and 40
// ("LATIN1") name the same charset, so unequal indices don't prove different charsets. An
// insertion or removal would shift every later index. Too many names fail to compile, but too few
// compile and leave null pointers at the end.
KOV_CONSTANT const char* const KOV_CHARSET_NAMES[KOV_CHARSET_COUNT] = {
    "US-ASCII", "ASCII", "ISO646-US", "ISO_646.IRV:1991", "ISO-IR-6",  // 0
    "ANSI_X3.4-1968", "CP367", "IBM367", "US", "csASCII",  // 5
    "UTF-8", "UCS-2", "ISO-10646-UCS-2", "csUnicode", "UCS-4",  // 10
    "ISO-10646-UCS-4", "csUCS4", "UTF-16", "UTF-7", "UNICODE-1-1-UTF-7",  // 15
    "csUnicode11UTF7", "UCS-2-INTERNAL", "UCS-2-SWAPPED", "UCS-2-BE", "UNICODEBIG",  // 20
    "UNICODE-1-1", "csUnicode11", "UCS-2-LE", "UNICODELITTLE", "UCS-4-INTERNAL",  // 25
    "UCS-4-SWAPPED", "UCS-4-BE", "UCS-4-LE", "JAVA", "ISO-8859-1",  // 30
    "ISO_8859-1", "ISO_8859-1:1987", "ISO-IR-100", "CP819", "IBM819",  // 35
    "LATIN1", "L1", "csISOLatin1", "ISO-8859-2", "ISO_8859-2",  // 40
    "ISO_8859-2:1987", "ISO-IR-101", "LATIN2", "L2", "csISOLatin2",  // 45
    "ISO-8859-3", "ISO_8859-3", "ISO_8859-3:1988", "ISO-IR-109", "LATIN3",  // 50
    "L3", "csISOLatin3", "ISO-8859-4", "ISO_8859-4", "ISO_8859-4:1988",  // 55
    "ISO-IR-110", "LATIN4", "L4", "csISOLatin4", "ISO-8859-5",  // 60
    "ISO_8859-5", "ISO_8859-5:1988", "ISO-IR-144", "CYRILLIC", "csISOLatinCyrillic",  // 65
    "ISO-8859-6", "ISO_8859-6", "ISO_8859-6:1987", "ISO-IR-127", "ECMA-114",  // 70
    "ASMO-708", "ARABIC", "csISOLatinArabic", "ISO-8859-7", "ISO_8859-7",  // 75
    "ISO_8859-7:1987", "ISO-IR-126", "ECMA-118", "ELOT_928", "GREEK8",  // 80
    "GREEK", "csISOLatinGreek", "ISO-8859-8", "ISO_8859-8", "ISO_8859-8:1988",  // 85
    "ISO-IR-138", "HEBREW", "csISOLatinHebrew", "ISO-8859-9", "ISO_8859-9",  // 90
    "ISO_8859-9:1989", "ISO-IR-148", "LATIN5", "L5", "csISOLatin5",  // 95
    "ISO-8859-10", "ISO_8859-10", "ISO_8859-10:1992", "ISO-IR-157", "LATIN6",  // 100
    "L6", "csISOLatin6", "ISO-8859-13", "ISO_8859-13", "ISO-IR-179",  // 105
    "LATIN7", "L7", "ISO-8859-14", "ISO_8859-14", "ISO_8859-14:1998",  // 110
    "LATIN8", "L8", "ISO-8859-15", "ISO_8859-15", "ISO_8859-15:1998",  // 115
    "KOI8-R", "csKOI8R", "KOI8-U", "KOI8-RU", "CP1250",  // 120
    "WINDOWS-1250", "MS-EE", "CP1251", "WINDOWS-1251", "MS-CYRL",  // 125
    "CP1252", "WINDOWS-1252", "MS-ANSI", "CP1253", "WINDOWS-1253",  // 130
    "MS-GREEK", "CP1254", "WINDOWS-1254", "MS-TURK", "CP1255",  // 135
    "WINDOWS-1255", "MS-HEBR", "CP1256", "WINDOWS-1256", "MS-ARAB",  // 140
    "CP1257", "WINDOWS-1257", "WINBALTRIM", "CP1258", "WINDOWS-1258",  // 145
    "CP850", "IBM850", "850", "csPC850Multilingual", "CP866",  // 150
    "IBM866", "866", "csIBM866", "MacRoman", "MACINTOSH",  // 155
    "MAC", "csMacintosh", "MacCentralEurope", "MacIceland", "MacCroatian",  // 160
    "MacRomania", "MacCyrillic", "MacUkraine", "MacGreek", "MacTurkish",  // 165
    "MacHebrew", "MacArabic", "MacThai", "HP-ROMAN8", "ROMAN8",  // 170
    "R8", "csHPRoman8", "NEXTSTEP", "ARMSCII-8", "GEORGIAN-ACADEMY",  // 175
    "GEORGIAN-PS", "MULELAO-1", "CP1133", "IBM-CP1133", "TIS-620",  // 180
    "TIS620", "TIS620-0", "TIS620.2529-1", "TIS620.2533-0", "TIS620.2533-1",  // 185
    "ISO-IR-166", "CP874", "WINDOWS-874", "VISCII", "VISCII1.1-1",  // 190
    "csVISCII", "TCVN", "TCVN-5712", "TCVN5712-1", "TCVN5712-1:1993",  // 195
    "JIS_X0201", "JISX0201-1976", "JISX0201.1976-0", "X0201", "csHalfWidthKatakana",  // 200
    "JIS_X0208", "JIS_X0208.1983-0", "JIS_X0208.1983-1", "JIS_X0208-1983", "JIS_X0208-1990",  // 205
    "JIS0208", "X0208", "ISO-IR-87", "csISO87JISX0208", "JIS_X0212",  // 210
    "JIS_X0212.1990-0", "JIS_X0212-1990", "X0212", "ISO-IR-159", "csISO159JISX02121990",  // 215
    "GB_2312-80", "ISO-IR-58", "csISO58GB231280", "CHINESE", "KSC_5601",  // 220
    "KSC5601.1987-0", "KS_C_5601-1987", "KS_C_5601-1989", "ISO-IR-149", "csKSC56011987",  // 225
    "KOREAN", "CP949", "EUC-JP", "EUCJP", "Extended_UNIX_Code_Packed_Format_for_Japanese",  // 230
    "csEUCPkdFmtJapanese", "SJIS", "SHIFT_JIS", "SHIFT-JIS", "MS_KANJI",  // 235
    "csShiftJIS", "CP932", "ISO-2022-JP", "csISO2022JP", "ISO-2022-JP-1",  // 240
    "ISO-2022-JP-2", "EUC-CN", "EUCCN", "GB2312", "csGB2312",  // 245
    "GBK", "CP936", "ISO-2022-CN", "csISO2022CN", "ISO-2022-CN-EXT",  // 250
    "HZ", "HZ-GB-2312", "EUC-TW", "EUCTW", "csEUCTW",  // 255
    "BIG5", "BIG-5", "BIG-FIVE", "BIGFIVE", "csBig5",  // 260
    "CP950", "EUC-KR", "EUCKR", "csEUCKR", "JOHAB",  // 265
    "CP1361", "ISO-2022-KR", "csISO2022KR",  // 270
};

// The name at index, or null for an index outside the table.
inline const char* KovCharsetName(int32_t index) {
    // Both bounds are tested before the table is read, because && stops at the first false test
    // and ?: evaluates only the branch it chooses; an index outside the table therefore never
    // reaches the array. The upper test is strict, since the last valid index is KOV_CHARSET_COUNT
    // - 1: 10 gives "UTF-8", while -1 and KOV_CHARSET_COUNT itself both give null. The lower test
    // is needed because the index is signed, and a negative one would otherwise read before the
    // array. Callers must check for null before using the result as a string. The pointer refers
    // to a string literal, so it stays valid for as long as the library is loaded and must not be
    // freed or written through.
    return index >= 0 && index < KOV_CHARSET_COUNT ? KOV_CHARSET_NAMES[index] : 0;
}

#endif  // MIMEENGINE_CHARSETS_H
