/*
 * Checks UTF-8 decoding, the count of badly encoded lines, trimming and text ordering against
 * fixed tables of input and expected result. Each `_data` function fills a table, and Qt Test runs
 * the function of the same name without the suffix once per row. QFETCH finds a column by its name
 * and type, so both must match what `addColumn` declared. The cases share no state and can run in
 * any order.
 */
#include "text_util.h"

#include <QtTest>

class TestTextUtil : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The replacement character. The expected texts fix how many of these a bad sequence
        // gives, not just that it gives some.
        const QString r(QChar(0xFFFD));
        QTest::newRow("ascii") << QByteArray("KH;3") << QStringLiteral("KH;3");
        QTest::newRow("danish") << QByteArray("\xC3\xA6\xC3\xB8\xC3\xA5") << QStringLiteral("æøå");
        QTest::newRow("astral") << QByteArray("\xF0\x9F\x98\x80") << QString::fromUcs4(U"\U0001F600");
        // F0 9F 98 is a correct start of a four-byte character, so the three bytes together become
        // one replacement, and the `z` that cuts it off is kept.
        QTest::newRow("truncated 4-byte is one replacement") << QByteArray("a\xF0\x9F\x98z") << "a" + r + "z";
        QTest::newRow("lone continuation") << QByteArray("\x80\x80") << r + r;
        QTest::newRow("overlong C0 80") << QByteArray("\xC0\x80") << r + r;
        // After E0 only A0 to BF may follow, so 80 does not continue it and each of the three
        // bytes is replaced by itself. The next two rows work alike: ED allows 80 to 9F, F4 allows
        // 80 to 8F.
        QTest::newRow("overlong E0 80 80") << QByteArray("\xE0\x80\x80") << r + r + r;
        QTest::newRow("surrogate ED A0 80") << QByteArray("\xED\xA0\x80") << r + r + r;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << r + r + r + r;
        QTest::newRow("F5 is never valid") << QByteArray("\xF5") << r;
        QTest::newRow("truncated at end") << QByteArray("x\xE2\x82") << "x" + r;
        // 28 is a plain `(`. It ends the sequence begun by E2 but must not be swallowed with it;
        // A1 is then a continuation byte on its own.
        QTest::newRow("bad then valid") << QByteArray("\xE2\x28\xA1") << r + "(" + r;
        QTest::newRow("bom kept") << QByteArray("\xEF\xBB\xBFKH") << QString(QChar(0xFEFF)) + "KH";
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(decode_utf8_replacing(bytes), expected);
    }

    void lines_not_utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("lines");
        QTest::newRow("empty") << QByteArray() << 0;
        // EF BF BD is the proper encoding of U+FFFD, so looking for that character in the decoded
        // text would wrongly count this line.
        QTest::newRow("valid, U+FFFD itself included") << QByteArray("\xC3\xB8\r\n\xEF\xBF\xBD\n") << 0;
        // The literal is split because `d` and `b` are hex digits and would otherwise be read as
        // part of the `\xF8` escape.
        QTest::newRow("Windows-1252 ø") << QByteArray("R\xF8"
                                                      "dby\r\n")
                                        << 1;
        QTest::newRow("two bad bytes in one line") << QByteArray("\xE6\t\xF8\n") << 1;
        // Four lines, of which the second is good. The lone CR must end a line, or F8 and E5 would
        // share one and the count would be 2.
        QTest::newRow("CR LF, LF and CR end lines") << QByteArray("\xE6\r\nok\n\xF8\r\xE5\n") << 3;
        QTest::newRow("last line without an end") << QByteArray("ok\n\xF8") << 1;
        // The line end that cuts the character short still counts as a line end, so `ok` is a good
        // line of its own.
        QTest::newRow("cut off before a line end") << QByteArray("\xE2\x82\nok") << 1;
    }
    void lines_not_utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, lines);
        QCOMPARE(count_lines_not_utf8(bytes), lines);
    }

    void trim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << QStringLiteral(" \t\r\n\v\fKH \r\n") << QStringLiteral("KH");
        // QChar::isSpace does not count these four control characters as space, so
        // `QString::trimmed` would leave them in place.
        QTest::newRow("U+001C..U+001F") << QString::fromUtf16(u"\u001c\u001dKH\u001e\u001f") << QStringLiteral("KH");
        QTest::newRow("nbsp and U+0085") << QString::fromUtf16(u"\u00a0KH\u0085") << QStringLiteral("KH");
        QTest::newRow("ideographic space") << QString::fromUtf16(u"\u3000KH\u2003") << QStringLiteral("KH");
        // U+FEFF is not white space in Unicode, so it stays.
        QTest::newRow("bom kept") << QString::fromUtf16(u"\ufeffKH") << QString::fromUtf16(u"\ufeffKH");
        QTest::newRow("inner kept") << QStringLiteral(" V 200 ") << QStringLiteral("V 200");
        QTest::newRow("all space") << QStringLiteral(" \t ") << QString();
    }
    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(trim_unicode(text), expected);
    }

    void code_point_order_data()
    {
        QTest::addColumn<QString>("lower");
        QTest::addColumn<QString>("higher");
        QTest::newRow("prefix first") << QString() << QStringLiteral("1");
        QTest::newRow("1 before 10") << QStringLiteral("1") << QStringLiteral("10");
        QTest::newRow("10 before 2") << QStringLiteral("10") << QStringLiteral("2");
        QTest::newRow("upper before lower") << QStringLiteral("B") << QStringLiteral("a");
        QTest::newRow("Å before Æ") << QStringLiteral("Å") << QStringLiteral("Æ");
        QTest::newRow("Æ before Ø") << QStringLiteral("Æ") << QStringLiteral("Ø");
        // U+1F600 is stored as D83D DE00. Comparing 16-bit units would put D83D before FF21 and
        // turn the order round; comparing code points does not.
        QTest::newRow("U+FF21 before U+1F600") << QString(QChar(0xFF21)) << QString::fromUcs4(U"\U0001F600");
    }
    void code_point_order()
    {
        QFETCH(QString, lower);
        QFETCH(QString, higher);
        // Only the sign of the result is tested, in both directions, so a caller may not rely on
        // its size.
        QVERIFY(compare_code_points(lower, higher) < 0);
        QVERIFY(compare_code_points(higher, lower) > 0);
        QCOMPARE(compare_code_points(lower, lower), 0);
    }
};

QTEST_APPLESS_MAIN(TestTextUtil)
#include "test_text_util.moc"
