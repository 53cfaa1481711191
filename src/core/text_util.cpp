#include "text_util.h"

#include <QChar>

namespace {

constexpr char32_t replacement_character = 0xFFFD;

void append_code_point(QString &out, char32_t cp)
{
    if (cp < 0x10000) {
        out.append(QChar(static_cast<ushort>(cp)));
    } else {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    }
}

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// One step of the decoding at `i`: the code point, or U+FFFD for a maximal
// ill-formed subpart, and the bytes it took.
struct Utf8Step
{
    char32_t code_point;
    qsizetype consumed;
    bool valid;
};

Utf8Step utf8_step(const unsigned char *bytes, qsizetype size, qsizetype i)
{
    const unsigned char lead = bytes[i];
    if (lead < 0x80)
        return {lead, 1, true};
    int length = 0;
    char32_t cp = 0;
    // Range the second byte must fall in; later bytes are always 80..BF.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
        length = 2;
        cp = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            second_low = 0xA0;
        else if (lead == 0xED)
            second_high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            second_low = 0x90;
        else if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        return {replacement_character, 1, false};
    }
    qsizetype consumed = 1;
    for (int k = 1; k < length; ++k) {
        if (i + k >= size)
            return {replacement_character, consumed, false};
        const unsigned char byte = bytes[i + k];
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        if (!in_range(byte, low, high))
            return {replacement_character, consumed, false};
        cp = (cp << 6) | (byte & 0x3F);
        ++consumed;
    }
    return {cp, consumed, true};
}

} // namespace

QString decode_utf8_replacing(const char *data, qsizetype size)
{
    QString out;
    out.reserve(static_cast<int>(size));
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {
            out.append(QChar(static_cast<ushort>(bytes[i])));
            ++i;
            continue;
        }
        const Utf8Step step = utf8_step(bytes, size, i);
        append_code_point(out, step.code_point);
        i += step.consumed;
    }
    return out;
}

int count_lines_not_utf8(const char *data, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    int lines = 0;
    bool line_bad = false;
    qsizetype i = 0;
    while (i < size) {
        const unsigned char byte = bytes[i];
        if (byte < 0x80) {
            // LF, CR and CR LF end a line alike: the empty "line" between CR
            // and LF holds no byte, so it is never counted.
            if (byte == '\n' || byte == '\r') {
                lines += line_bad;
                line_bad = false;
            }
            ++i;
            continue;
        }
        const Utf8Step step = utf8_step(bytes, size, i);
        line_bad = line_bad || !step.valid;
        i += step.consumed;
    }
    return lines + line_bad;
}

bool is_unicode_space(char32_t code_point)
{
    const uint cp = static_cast<uint>(code_point);
    if (QChar::category(cp) == QChar::Separator_Space)
        return true;
    const QChar::Direction direction = QChar::direction(cp);
    return direction == QChar::DirWS || direction == QChar::DirB || direction == QChar::DirS;
}

QString trim_unicode(const QString &text)
{
    // Every such white-space character lies in the BMP, so UTF-16 units suffice.
    int begin = 0;
    int end = text.size();
    while (begin < end && is_unicode_space(text.at(begin).unicode()))
        ++begin;
    while (end > begin && is_unicode_space(text.at(end - 1).unicode()))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

int compare_code_points(const QString &a, const QString &b)
{
    const int common = qMin(a.size(), b.size());
    for (int i = 0; i < common; ++i) {
        uint x = a.at(i).unicode();
        uint y = b.at(i).unicode();
        if (x == y)
            continue;
        // Surrogates (D800..DFFF) encode code points above FFFF, so they must
        // sort after E000..FFFF: shift both ranges into code point order.
        if (x >= 0xD800 && y >= 0xD800) {
            x = x >= 0xE000 ? x - 0x800 : x + 0x2000;
            y = y >= 0xE000 ? y - 0x800 : y + 0x2000;
        }
        return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}
