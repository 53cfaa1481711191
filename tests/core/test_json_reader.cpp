// The linear-time reader gives the document, the repeated-key rule and the
// errors of ordered_json's own parser, and the settings file reads through it.

#include "config_document.h"
#include "json_reader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <string>

namespace {

// How the settings file was read before: ordered_json's parser, with the
// depth limit in its callback.
ConfigDocument parse_as_before(const QByteArray &text)
{
    // The depth passed in counts the containers already open, 0 for the outermost, so with a limit
    // of 64 it is the 65th level that arrives with depth 64 and throws.
    const auto limit_depth = [](int depth, ConfigDocument::parse_event_t event, ConfigDocument &) {
        if (depth >= max_config_depth && (event == ConfigDocument::parse_event_t::object_start ||
                                          event == ConfigDocument::parse_event_t::array_start))
            throw std::runtime_error("mere end " + std::to_string(max_config_depth) + " niveauer indlejret");
        // True keeps the value; false would drop it from the document without an error.
        return true;
    };
    return ConfigDocument::parse(text.constData(), text.constData() + text.size(), limit_depth);
}

// Has the same signature as parse_as_before, so outcome() can take either through its function
// pointer.
ConfigDocument parse_now(const QByteArray &text)
{
    return parse_ordered_json(text.constData(), text.constData() + text.size(), max_config_depth);
}

// Equal values of equal types with members in the same order (ordered_json's
// == takes 1 and 1.0 for equal).
bool identical(const ConfigDocument &a, const ConfigDocument &b)
{
    // Equal sizes let the object loop below advance y without an end check of its own.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        // Members are compared by position, so the same keys in another order count as a
        // difference.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !identical(x.value(), y.value()))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            // Elements go through identical() again, because == on whole arrays would let [1]
            // match [1.0].
            if (!identical(a[i], b[i]))
                return false;
        }
        return true;
    }
    return a == b;
}

// Either the document or the error text.
QString outcome(ConfigDocument (*parse)(const QByteArray &), const QByteArray &text, ConfigDocument *document)
{
    try {
        *document = parse(text);
        // A null string means success; when the parser throws, *document keeps the value it had.
        return QString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// The levels count the wrappers alone: nested(2, "[", "]") gives [[1]], and an inner container
// adds one more level.
QByteArray nested(int levels, const char *open, const char *close, const QByteArray &inner = "1")
{
    return QByteArray(open).repeated(levels) + inner + QByteArray(close).repeated(levels);
}

QByteArray many_keys(int count, const QByteArray &repeated_key)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i) {
        text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        // Puts the repeated key in after i = 3, 10, 17 and so on. With 200 keys and "k5" it is
        // first met as -3, before the loop's own k5 sets it to 5, and ends as -199.
        if (i % 7 == 3)
            text += "\"" + repeated_key + "\":" + QByteArray::number(-i) + ",";
    }
    // Every member before this one ends in a comma, so a closing member is needed for valid JSON.
    return text + "\"last\":[]}";
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after, which then runs once per row.
class TestJsonReader : public QObject
{
    Q_OBJECT

private slots:
    void same_as_before_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("key order") << QByteArray(R"({"z":1,"a":2,"m":{"y":true,"b":null}})");
        QTest::newRow("value types") << QByteArray(
            R"({"i":-5,"u":18446744073709551615,"f":1.0,"e":1e400,"s":"x","b":false,"n":null,"a":[1,[2,{}]]})");
        QTest::newRow("repeated key") << QByteArray(R"({"a":1,"b":2,"a":3})");
        QTest::newRow("repeated key, object then text") << QByteArray(R"({"a":{"x":1},"b":2,"a":"t"})");
        QTest::newRow("repeated key, text then object") << QByteArray(R"({"a":"t","a":{"x":1,"x":[2]}})");
        QTest::newRow("repeated at depth") << QByteArray(R"({"o":[{"k":1,"j":0,"k":2}],"p":{"q":{"r":1,"r":2}}})");
        QTest::newRow("repeated keys in a large object") << many_keys(200, "k5");
        QTest::newRow("repeated new key in a large object") << many_keys(100, "extra");
        QTest::newRow("unicode keys") << QByteArray("{\"\xC3\xA6\xC3\xB8\xC3\xA5\":1,\"\\u00e6\\u00f8\\u00e5\":2,"
                                                    "\"\\ud83d\\ude00\":3,\"\":4,\"\":5}");
        QTest::newRow("whitespace") << QByteArray(" \r\n\t{ \"a\" : [ 1 , 2 ] } \n");
        QTest::newRow("top level array") << QByteArray("[1,2]");
        QTest::newRow("top level text") << QByteArray("\"x\"");
        // 63 objects around an inner [] make 64 levels, the deepest nesting accepted.
        QTest::newRow("64 levels") << nested(max_config_depth - 1, "{\"a\":", "}", "[]");
        QTest::newRow("64 levels of arrays") << nested(max_config_depth, "[", "]");
        QTest::newRow("65 levels of arrays") << nested(max_config_depth + 1, "[", "]");
        QTest::newRow("65 levels of objects") << nested(max_config_depth, "{\"a\":", "}", "{}");
        // This row and the next hold both a syntax error and too deep nesting; the error that
        // comes first in the text is the one to report.
        QTest::newRow("error inside too deep") << nested(max_config_depth + 1, "[", "]", "x");
        QTest::newRow("error before too deep") << "[x" + nested(max_config_depth + 1, "[", "]");
        QTest::newRow("empty text") << QByteArray();
        QTest::newRow("cut off") << QByteArray(R"({"a":[1,)");
        QTest::newRow("trailing text") << QByteArray("{} x");
        QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})");
        QTest::newRow("comment") << QByteArray("{/* c */}");
        QTest::newRow("bad utf-8") << QByteArray("{\"a\xFF\":1}");
        QTest::newRow("lone surrogate") << QByteArray(R"({"\ud800":1})");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}");
        // The explicit length of 8 keeps the final NUL, which would otherwise end the C string
        // after 7 bytes.
        QTest::newRow("nul inside") << QByteArray("{\"a\":1}\0", 8);
    }
    void same_as_before()
    {
        QFETCH(QByteArray, text);
        ConfigDocument before;
        ConfigDocument now;
        const QString error_before = outcome(parse_as_before, text, &before);
        const QString error_now = outcome(parse_now, text, &now);
        QCOMPARE(error_now, error_before);
        // The errors are equal by now, so an empty one means both parsers succeeded and both
        // documents are filled.
        if (error_before.isEmpty())
            QVERIFY2(identical(now, before), (now.dump() + " against " + before.dump()).c_str());
    }

    void repeated_key_keeps_its_place_and_last_value()
    {
        // Checked against a literal text rather than the other parser; dump() writes members in
        // stored order, so one string shows both place and value.
        const ConfigDocument document = parse_now(R"({"a":1,"b":2,"a":{"c":3}})");
        QCOMPARE(QString::fromStdString(document.dump()), QStringLiteral(R"({"a":{"c":3},"b":2})"));
    }

    // The settings file through read_config_file: byte-order mark, key order,
    // the errors it reports.
    void settings_file_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("document");
        // An empty error means the file is accepted; %1 stands for the file's path, known once the
        // temporary folder exists.
        QTest::addColumn<QString>("error");
        QTest::newRow("order kept") << QByteArray(R"({"b":1,"a":{"d":2,"c":3}})")
                                    << QStringLiteral(R"({"b":1,"a":{"d":2,"c":3}})") << QString();
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}") << QStringLiteral(R"({"a":1})")
                                         << QString();
        // Valid JSON, but refused because the top level must be an object; an empty object is
        // returned along with the error.
        QTest::newRow("array") << QByteArray("[]") << QStringLiteral("{}")
                               << QStringLiteral("Indstillingsfilen %1 indeholder ikke et JSON-objekt");
        QTest::newRow("too deep") << nested(max_config_depth + 1, "[", "]") << QStringLiteral("{}")
                                  << QStringLiteral("Indstillingsfilen %1 kunne ikke læses som JSON: mere end 64 "
                                                    "niveauer indlejret");
    }
    void settings_file()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, document);
        QFETCH(QString, error);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        // Closing flushes QFile's buffer, so the read below sees all the bytes.
        file.close();
        QString read_error;
        bool exists = false;
        const ConfigDocument read = read_config_file(path, &read_error, &exists);
        // Holds for the refused rows too: a file with unusable contents still counts as existing.
        QVERIFY(exists);
        QCOMPARE(QString::fromStdString(read.dump()), document);
        // arg() warns when a string has no place marker, so it is applied just to the rows that
        // have one. The path is expected with the platform's own separators.
        QCOMPARE(read_error, error.contains(QLatin1String("%1")) ? error.arg(QDir::toNativeSeparators(path)) : error);
    }
};

// Supplies a main() without a GUI application; the .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestJsonReader)
#include "test_json_reader.moc"
