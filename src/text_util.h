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

// White space: general category Zs, or bidirectional class WS, B or S.
bool is_unicode_space(char32_t code_point);

// Removes such white space from both ends.
QString trim_unicode(const QString &text);

// Compares by Unicode code point (not by UTF-16 unit); a prefix sorts first.
int compare_code_points(const QString &a, const QString &b);
