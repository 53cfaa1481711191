#pragma once

#include <QByteArray>
#include <QString>

// Decodes UTF-8; every maximal ill-formed subpart becomes one U+FFFD.
// A byte-order mark is kept as a character.
QString decode_utf8_replacing(const char *data, qsizetype size);
inline QString decode_utf8_replacing(const QByteArray &bytes)
{
    return decode_utf8_replacing(bytes.constData(), bytes.size());
}

// The number of lines (ended by LF, CR LF or CR, the last one also without)
// that hold at least one byte sequence that is not UTF-8.
int count_lines_not_utf8(const char *data, qsizetype size);
inline int count_lines_not_utf8(const QByteArray &bytes)
{
    return count_lines_not_utf8(bytes.constData(), bytes.size());
}

// White space: general category Zs, or bidirectional class WS, B or S.
bool is_unicode_space(char32_t code_point);

// Removes such white space from both ends.
QString trim_unicode(const QString &text);

// Compares by Unicode code point (not by UTF-16 unit); a prefix sorts first.
int compare_code_points(const QString &a, const QString &b);
