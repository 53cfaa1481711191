/*
 * Checks the settings document from loading to saving, the readers that take typed values from it,
 * and the move of a broker password from it to the credential store. The file tests put raw bytes
 * in the settings file, load, change or migrate the document, and compare what is then on disk, on
 * stderr or in the store. The store entry outlasts a single test, so `init` removes it before each
 * one. Moves that reach the store finish later, through the event loop, so those tests wait before
 * they compare the outcome.
 */
#include "capture_output.h"
#include "config_document.h"
#include "credential_store.h"
#include "file_size_limit.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <limits>

class TestConfigDocument : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and data row. Storing an empty password removes
    // the entry, which the tests expecting NotFound rely on.
    void init() { QCOMPARE(store_broker_password_entry(QString()).status, CredentialResult::Ok); }

    void round_trip_keeps_order_and_unknown_keys()
    {
        TestUserFolder user;
        user.write_settings("{\"zeta\": {\"b\": 2, \"a\": [3, 1]}, \"stationer\": [{\"StationKort\": \"KØ\", "
                            "\"StationLang\": \"Køge Å\"}], \"ukendt\": null}");
        ConfigDocument config = load_config_document();
        // A new key goes last, while replacing the value of "stationer" below leaves that key in
        // its place between "zeta" and "ukendt".
        config["WdpProjekt"] = "C:/Baner/Anlæg";
        config["stationer"] = ConfigDocument::array();
        QVERIFY(write_config(config));
        // Compared byte for byte, so this also fixes the indent of two spaces, the empty array on
        // one line and the absence of a line end after the last brace.
        const QByteArray expected = "{\n"
                                    "  \"zeta\": {\n"
                                    "    \"b\": 2,\n"
                                    "    \"a\": [\n"
                                    "      3,\n"
                                    "      1\n"
                                    "    ]\n"
                                    "  },\n"
                                    "  \"stationer\": [],\n"
                                    "  \"ukendt\": null,\n"
                                    "  \"WdpProjekt\": \"C:/Baner/Anlæg\"\n"
                                    "}";
        QCOMPARE(user.read_settings(), expected);
    }

    void danish_letters_are_written_as_themselves()
    {
        TestUserFolder user;
        ConfigDocument config = ConfigDocument::object();
        // The two name and value pairs make one object, and the brace around them makes it the
        // single element of an array.
        config["stationer"] = {{{"StationKort", "Æ"}, {"StationLang", "Ærø Ø Å"}}};
        QVERIFY(write_config(config));
        const QByteArray text = user.read_settings();
        QVERIFY(text.contains("\"Ærø Ø Å\""));
        // An escaped letter would still be valid JSON and load the same, so only a look at the raw
        // text can tell the two forms apart.
        QVERIFY(!text.contains("\\u"));
        // No byte-order mark is written, although one is accepted when reading.
        QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
    }

    // A first start has no settings file, so this case must not print the report that an
    // unreadable file gets.
    void missing_file_gives_empty_document_silently()
    {
        TestUserFolder user;
        CapturedOutput err(stderr);
        const ConfigDocument config = load_config_document();
        QVERIFY(config.is_object() && config.empty());
        QCOMPARE(err.text(), QByteArray());
    }

    void byte_order_mark_is_accepted()
    {
        TestUserFolder user;
        // The escape \xBF ends at the brace. A hexadecimal digit right after it would be taken
        // into the escape, so text beginning with one would need a split literal.
        user.write_settings("\xEF\xBB\xBF{\"WdpProjekt\": \"X\"}");
        CapturedOutput err(stderr);
        const ConfigDocument config = load_config_document();
        QCOMPARE(text_member(config, "WdpProjekt"), QStringLiteral("X"));
        QCOMPARE(err.text(), QByteArray());
    }

    void broken_file_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // This row and "a number" are valid JSON; they count as broken because the top level must
        // be an object.
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("not json") << QByteArray("stationer = KH");
        // The bytes FF and FE cannot occur in UTF-8, so the JSON around them is well formed but
        // its text is not.
        QTest::newRow("invalid utf-8") << QByteArray("{\"WdpProjekt\": \"\xFF\xFE\"}");
        // Unlike a missing file, an empty one is reported and copied.
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("a number") << QByteArray("42");
    }
    void broken_file()
    {
        QFETCH(QByteArray, bytes);
        TestUserFolder user;
        user.write_settings(bytes);
        CapturedOutput err(stderr);
        const ConfigDocument config = load_config_document();
        QVERIFY(config.is_object() && config.empty());
        const QByteArray report = err.text();
        // One line end, which the last check finds at the very end, means that the whole report is
        // a single line.
        QCOMPARE(report.count('\n'), 1);
        QVERIFY(report.contains(QDir::toNativeSeparators(CONFIG_FILENAME).toUtf8()));
        QVERIFY(report.endsWith(
            QStringLiteral("; en kopi er gemt som %1.bad\n").arg(QDir::toNativeSeparators(CONFIG_FILENAME)).toUtf8()));
    }

    // The copy is made at start, named in the start-up line, and stays also
    // when the program never saves; the writes after it make no more copies.
    void broken_file_is_kept_at_start()
    {
        TestUserFolder user;
        // The second round breaks the file again while the first copy still exists, so the new
        // copy must take the next name, .bad.1, and leave .bad alone.
        for (const QString &copy_name : {QStringLiteral(".bad"), QStringLiteral(".bad.1")}) {
            user.write_settings("{ broken");
            CapturedOutput err(stderr);
            const ConfigDocument config = load_config_document();
            const QString copy_path = CONFIG_FILENAME + copy_name;
            QVERIFY(QString::fromUtf8(err.text())
                        .startsWith(QStringLiteral("Indstillingsfilen %1 kunne ikke læses som JSON: ")
                                        .arg(QDir::toNativeSeparators(CONFIG_FILENAME))));
            QVERIFY2(
                err.text().endsWith(
                    QStringLiteral("; en kopi er gemt som %1\n").arg(QDir::toNativeSeparators(copy_path)).toUtf8()),
                err.text().constData());
            QFile copy(copy_path);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("{ broken"));
            // Loading only copies the broken file. It stays in place until a write replaces it.
            QCOMPARE(user.read_settings(), QByteArray("{ broken"));
            QVERIFY(write_config(config));
            // The second write shows that the copy belongs to the load and not to each save.
            QVERIFY(write_config(config));
            QCOMPARE(user.read_settings(), QByteArray("{}"));
            // In the first round this is .bad.1, the name that a needless second copy would get.
            QVERIFY(!QFile::exists(copy_path + QStringLiteral(".1")));
        }
        // The settings file, .bad and .bad.1; one copy too many in either round would make four.
        QCOMPARE(QDir(APP_DIR).entryList(QDir::Files).size(), 3);
    }

#ifndef _WIN32
    // A copy that cannot be made at start (here a file-size limit) is tried
    // again before the first write, which is refused while it still fails.
    void broken_file_copy_failed_at_start()
    {
        TestUserFolder user;
        // 9 + 4096 = 4105 bytes, well over the limit of 512 set below, so a copy cannot be
        // completed while the limit holds.
        const QByteArray broken = "{ broken " + QByteArray(4096, 'x');
        user.write_settings(broken);
        ConfigDocument config;
        {
            // The scope ends the limit and the capture together, so the second half of the test
            // runs without a limit and with a fresh capture.
            CapturedOutput err(stderr);
            const FileSizeLimit limit(512);
            QVERIFY(limit.active());
            config = load_config_document();
            QVERIFY2(err.text().contains("; der kunne ikke gemmes en kopi: "), err.text().constData());
            // The document is empty and would be written as the two bytes {}, which fit within the
            // limit. The refusal therefore comes from the copy that is still lacking, not from the
            // write itself.
            QVERIFY(!write_config(config));
        }
        // The refused write has not touched the only remaining original.
        QCOMPARE(user.read_settings(), broken);
        CapturedOutput err(stderr);
        QVERIFY(write_config(config));
        // An exact comparison: the retried copy is announced once, and the successful write adds
        // nothing of its own.
        QCOMPARE(QString::fromUtf8(err.text()), QStringLiteral("Den ulæselige indstillingsfil er gemt som %1.bad\n")
                                                    .arg(QDir::toNativeSeparators(CONFIG_FILENAME)));
        QFile copy(CONFIG_FILENAME + QStringLiteral(".bad"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), broken);
    }
#endif

#ifndef _WIN32
    void failed_write_leaves_old_file_whole()
    {
        TestUserFolder user;
        const QByteArray old_text = "{\"WdpProjekt\": \"gammel\"}";
        user.write_settings(old_text);
        ConfigDocument config = load_config_document();
        // Makes the new text longer than the 512 bytes allowed below, so the write fails for lack
        // of room, while the old text is far shorter.
        config["WdpProjekt"] = std::string(4096, 'x');

        QString error;
        bool written = true;
        {
            CapturedOutput err(stderr);
            {
                // The limit covers the write alone and is lifted before the report and the folder
                // are examined.
                const FileSizeLimit limit(512);
                QVERIFY(limit.active());
                written = write_config(config, &error);
            }
            const QByteArray report = err.text();
            QVERIFY2(report.contains("Indstillingerne kunne ikke gemmes"), report.constData());
        }
        QVERIFY(!written);
        // The reason goes to the caller as well as to stderr.
        QVERIFY(!error.isEmpty());
        QCOMPARE(user.read_settings(), old_text);
        // The settings file alone is left, so the failed write has left no partial file beside it.
        QCOMPARE(QDir(APP_DIR).entryList(QDir::Files), QStringList{QStringLiteral("sporvisaren_settings.json")});
    }
#endif

    void app_dir_from_environment()
    {
        QTemporaryDir dir;
        // The test changes the environment and the current folder of the whole process, which
        // later tests also use, so the old values are kept here and put back at the end.
        const QByteArray old_appdata = qgetenv("APPDATA");
        const QByteArray old_home = qgetenv("HOME");
        const QString old_cwd = QDir::currentPath();
        QString error;

        // Neither "data" nor "deeper" exists yet, so this also requires missing parent folders to
        // be made.
        qputenv("APPDATA", (dir.path() + "/data/deeper").toUtf8());
        QVERIFY(init_app_paths(&error));
        QCOMPARE(QDir::fromNativeSeparators(APP_DIR), dir.path() + "/data/deeper/Sporvisaren");
        QCOMPARE(QDir::fromNativeSeparators(CONFIG_FILENAME),
                 dir.path() + "/data/deeper/Sporvisaren/sporvisaren_settings.json");
        QVERIFY(QFileInfo(APP_DIR).isDir());
        QVERIFY(init_app_paths(&error)); // an existing folder is fine

        // With APPDATA unset, the home folder is used instead.
        qunsetenv("APPDATA");
        qputenv("HOME", (dir.path() + "/home").toUtf8());
        QVERIFY(init_app_paths(&error));
#ifdef _WIN32
        // Windows' home folder is the user's profile, which HOME does not name.
        QCOMPARE(QDir::fromNativeSeparators(APP_DIR), QDir::homePath() + "/Sporvisaren");
#else
        QCOMPARE(QDir::fromNativeSeparators(APP_DIR), dir.path() + "/home/Sporvisaren");
#endif

#ifndef _WIN32
        // Windows has no empty variable: setting one empty removes it.
        qputenv("APPDATA", QByteArray());
        // An empty APPDATA still counts as set: the home folder is not used, and the path becomes
        // relative to the current folder. The test moves there first so that the folder is made
        // inside the temporary one.
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(init_app_paths(&error));
        QCOMPARE(APP_DIR, QStringLiteral("Sporvisaren"));
        QVERIFY(QFileInfo(dir.path() + "/Sporvisaren").isDir());
#endif

        // A regular file cannot hold a folder, so an APPDATA that names one makes the set-up fail
        // on each platform.
        QFile blocker(dir.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("APPDATA", blocker.fileName().toUtf8());
        QVERIFY(!init_app_paths(&error));
        QVERIFY(error.contains(QStringLiteral("Sporvisaren")));

        // Leaves the temporary folder before `dir` removes it at the end of the function.
        QDir::setCurrent(old_cwd);
        qputenv("APPDATA", old_appdata);
        qputenv("HOME", old_home);
    }

    void whole_number_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("has_value");
        QTest::addColumn<qlonglong>("expected");
        const qlonglong top = std::numeric_limits<long long>::max();
        QTest::newRow("integer") << QByteArray("1883") << true << 1883LL;
        QTest::newRow("fraction truncated") << QByteArray("1883.7") << true << 1883LL;
        // Truncation is toward zero: -5.9 gives -5, where rounding down would give -6.
        QTest::newRow("negative fraction toward zero") << QByteArray("-5.9") << true << -5LL;
        QTest::newRow("negative") << QByteArray("-5") << true << -5LL;
        QTest::newRow("large") << QByteArray("70000") << true << 70000LL;
        // Far beyond what a long long holds. Converting such a double directly is undefined in
        // C++, so the result has to be limited first.
        QTest::newRow("huge float saturates") << QByteArray("1e30") << true << top;
        // 2^64 - 1 fits only an unsigned 64-bit number. A plain conversion to signed would turn it
        // into -1 instead of the largest value.
        QTest::newRow("huge unsigned saturates") << QByteArray("18446744073709551615") << true << top;
        QTest::newRow("text") << QByteArray("\"1883\"") << true << 1883LL;
        QTest::newRow("text with blanks and sign") << QByteArray("\" +42 \"") << true << 42LL;
        QTest::newRow("negative text") << QByteArray("\"-3\"") << true << -3LL;
        // A fraction is cut off in a JSON number but refused in a text, so "1.5" gives no value
        // and not 1.
        QTest::newRow("text fraction") << QByteArray("\"1.5\"") << false << 0LL;
        QTest::newRow("text word") << QByteArray("\"abc\"") << false << 0LL;
        QTest::newRow("empty text") << QByteArray("\"\"") << false << 0LL;
        QTest::newRow("sign only") << QByteArray("\"-\"") << false << 0LL;
        QTest::newRow("array") << QByteArray("[]") << false << 0LL;
        QTest::newRow("object") << QByteArray("{}") << false << 0LL;
        // A truth value is not taken as the number 1.
        QTest::newRow("true") << QByteArray("true") << false << 0LL;
        QTest::newRow("null") << QByteArray("null") << false << 0LL;
    }
    void whole_number()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, has_value);
        QFETCH(qlonglong, expected);
        // The leading :: is needed: inside the class the plain name finds the test function, which
        // takes no argument.
        const auto value = ::whole_number(ConfigDocument::parse(json.toStdString()));
        QCOMPARE(value.has_value(), has_value);
        // In rows without a value the expected 0 only fills the column and is not compared.
        if (has_value)
            QCOMPARE(static_cast<qlonglong>(*value), expected);
    }

    void truth_value_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("zero float") << QByteArray("0.0") << false;
        QTest::newRow("empty text") << QByteArray("\"\"") << false;
        QTest::newRow("empty array") << QByteArray("[]") << false;
        QTest::newRow("empty object") << QByteArray("{}") << false;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("one") << QByteArray("1") << true;
        // A text counts by being empty or not, whatever it says, so "false" is true.
        QTest::newRow("text false") << QByteArray("\"false\"") << true;
        // An array likewise counts by its length: its one element is 0, but it is not empty.
        QTest::newRow("array") << QByteArray("[0]") << true;
    }
    void truth_value()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        QCOMPARE(::truth_value(ConfigDocument::parse(json.toStdString())), expected);
    }

    void broker_settings_data()
    {
        // Each value as "state:value", state a (absent), w (wrong type) or p (present).
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected"); // host, port, username, use_tls

        QTest::newRow("no mqtt") << QByteArray("{}") << QStringList{"a", "a", "a", "a"};
        QTest::newRow("mqtt no object") << QByteArray(R"({"mqtt": ["host"]})") << QStringList{"a", "a", "a", "a"};
        // The port may be stored as text and the TLS switch as a number; both still count as
        // present, with 8883 and true as their values.
        QTest::newRow("all present")
            << QByteArray(R"({"mqtt": {"host": "b.lan", "port": "8883", "username": "tog", "use_tls": 1}})")
            << QStringList{"p:b.lan", "p:8883", "p:tog", "p:true"};
        // `use_tls` stays present even here, because an empty text has a truth value, false. The
        // port keeps its stored form, [1], beside the state "wrong type".
        QTest::newRow("wrong types") << QByteArray(
                                            R"({"mqtt": {"host": 1, "port": [1], "username": null, "use_tls": ""}})")
                                     << QStringList{"w", "w:[1]", "w", "p:false"};
        // An empty host differs from an absent one: "p:" has the colon with nothing after it,
        // where "a" has none.
        QTest::newRow("empty host is present")
            << QByteArray(R"({"mqtt": {"host": ""}})") << QStringList{"p:", "a", "a", "a"};
    }

    // The typed view of "mqtt": what each value is, and a wrong port as stored.
    void broker_settings()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        const BrokerSettings settings = ::broker_settings(ConfigDocument::parse(json.toStdString()));
        const auto describe = [](auto stored, const QString &text) {
            // Indexed by the state, so the letters must stand in the order of its enumerators:
            // absent, wrong type, present.
            const char *state[] = {"a", "w", "p"};
            QString out = QLatin1String(state[stored.state]);
            // A null text means that there is no value to show, while an empty one still gets its
            // colon. Testing isEmpty() here would turn "p:" into "p".
            return text.isNull() ? out : out + QLatin1Char(':') + text;
        };
        QCOMPARE(describe(settings.host, settings.host.present() ? settings.host.value : QString()), expected[0]);
        // Three cases: a usable port shows its number, a wrong one the text it was stored as, and
        // an absent one nothing.
        QCOMPARE(describe(settings.port, settings.port.present()          ? QString::number(settings.port.value)
                                         : settings.stored_port.isEmpty() ? QString()
                                                                          : settings.stored_port),
                 expected[1]);
        QCOMPARE(describe(settings.username, settings.username.present() ? settings.username.value : QString()),
                 expected[2]);
        QCOMPARE(describe(settings.use_tls, settings.use_tls.present()
                                                ? QString::fromLatin1(settings.use_tls.value ? "true" : "false")
                                                : QString()),
                 expected[3]);
    }

    void readers_never_insert()
    {
        const ConfigDocument config = ConfigDocument::parse(R"({"mqtt": "text", "stationer": {}})");
        QCOMPARE(find_member(config, "forside_layout"), nullptr);
        // "mqtt" is a text here, and looking for a member inside it gives null instead of an
        // exception.
        QCOMPARE(find_member(*find_member(config, "mqtt"), "host"), nullptr);
        QCOMPARE(text_member(config, "mqtt"), QStringLiteral("text"));
        // An object is no text, so the caller's fallback comes back.
        QCOMPARE(text_member(config, "stationer", QStringLiteral("x")), QStringLiteral("x"));
        QCOMPARE(serialize_config(config), QByteArray("{\n  \"mqtt\": \"text\",\n  \"stationer\": {}\n}"));
    }

    // The move does not hold up the start: until the store has answered, the
    // password stays in the document and in the file, and serves the run.
    void password_moves_from_file_to_keyring()
    {
        TestUserFolder user;
        // The blanks around the password are part of it. The comparisons below would fail if any
        // step on the way trimmed it.
        const QByteArray older = R"({"mqtt": {"host": "localhost", "password": " hemmelig ", "port": 1883}, "x": 1})";
        user.write_settings(older);
        ConfigDocument config = load_config_document();
        // Loading alone does not start the move, so the file is still the same to the byte.
        QCOMPARE(user.read_settings(), older);
        bool ended = false;
        QObject context;
        start_password_migration(config, &context, [&ended] { ended = true; });
        // Checked before anything waits: the start must return without having called the function.
        QVERIFY(!ended);
        QCOMPARE(wait_for_broker_password(config), QStringLiteral(" hemmelig "));
        // Runs the event loop until the move has ended; the store and the file are compared only
        // after that.
        QTRY_VERIFY(ended);
        const CredentialResult entry = read_broker_password_entry();
        QCOMPARE(entry.status, CredentialResult::Ok);
        QCOMPARE(entry.password, QStringLiteral(" hemmelig "));
        // The same answer as before the move, although the document's password is gone from the
        // file by now.
        QCOMPARE(wait_for_broker_password(config), QStringLiteral(" hemmelig "));
        // Rewritten by the move itself.
        const QByteArray text = user.read_settings();
        QVERIFY(!text.contains("hemmelig"));
        QVERIFY(!text.contains("password"));
        // The neighbours of the password stay when it is taken out.
        QVERIFY(text.contains("\"port\": 1883"));
    }

    void stored_entry_wins_over_older_file()
    {
        TestUserFolder user;
        QCOMPARE(store_broker_password_entry(QStringLiteral("ny")).status, CredentialResult::Ok);
        user.write_settings(R"({"mqtt": {"password": "gammel"}})");
        ConfigDocument config = load_config_document();
        QVERIFY(migrate_password_and_wait(config));
        // The file's "gammel" is dropped and not stored, since the entry may be newer than the
        // file.
        QCOMPARE(read_broker_password_entry().password, QStringLiteral("ny"));
        QCOMPARE(wait_for_broker_password(config), QStringLiteral("ny"));
        // Only the password member goes; "mqtt" stays as an empty object, both in the document and
        // in the file.
        QCOMPARE(serialize_config(config), QByteArray("{\n  \"mqtt\": {}\n}"));
        QCOMPARE(user.read_settings(), QByteArray("{\n  \"mqtt\": {}\n}"));
    }

    // A password stored while the move is under way (a save of the settings
    // page) has the last word: the move, answered later, stores nothing over
    // it and leaves the document to that save.
    void store_during_move_has_the_last_word()
    {
        TestUserFolder user;
        user.write_settings(R"({"mqtt": {"password": "gammel"}})");
        ConfigDocument config = load_config_document();
        bool ended = false;
        QObject context;
        start_password_migration(config, &context, [&ended] { ended = true; });
        // Stored right after the start, without waiting for `ended`, so that it falls within the
        // move.
        QCOMPARE(store_broker_password_entry(QStringLiteral("ny")).status, CredentialResult::Ok);
        // Comparing earlier would prove little, since the move could still overwrite the entry
        // afterwards.
        QTRY_VERIFY(ended);
        QCOMPARE(read_broker_password_entry().password, QStringLiteral("ny"));
        QCOMPARE(text_member(*find_member(config, "mqtt"), "password"), QStringLiteral("gammel"));
    }

    // A password that is no text leaves the file at once; nothing is stored.
    void password_of_wrong_type_leaves_at_once()
    {
        TestUserFolder user;
        user.write_settings(R"({"mqtt": {"host": "h", "password": 4711}})");
        ConfigDocument config = load_config_document();
        QObject context;
        bool ended = false;
        start_password_migration(config, &context, [&ended] { ended = true; });
        // No wait comes before this check: with nothing to store, the function is called before
        // the start returns.
        QVERIFY(ended);
        QCOMPARE(user.read_settings(), QByteArray("{\n  \"mqtt\": {\n    \"host\": \"h\"\n  }\n}"));
        QCOMPARE(read_broker_password_entry().status, CredentialResult::NotFound);
    }

    // An answer that comes after its asker has gone reaches nobody.
    void answer_after_the_asker_is_gone()
    {
        QCOMPARE(store_broker_password_entry(QStringLiteral("x")).status, CredentialResult::Ok);
        // Declared outside the scope below, because the function refers to it and must not outlive
        // it if it is called after all.
        bool answered = false;
        {
            // Destroyed at the end of this scope, right after the request and before any wait for
            // its answer.
            QObject context;
            request_broker_password(ConfigDocument::object(), &context,
                                    [&answered](const QString &) { answered = true; });
        }
        // A later read is queued behind the first, so its answer means the first has had its own.
        QCOMPARE(read_broker_password_entry().password, QStringLiteral("x"));
        QVERIFY(!answered);
    }

    void empty_password_removes_entry()
    {
        QCOMPARE(store_broker_password_entry(QStringLiteral("x")).status, CredentialResult::Ok);
        QCOMPARE(store_broker_password_entry(QString()).status, CredentialResult::Ok);
        // NotFound and not Ok with an empty text: the entry itself is gone.
        QCOMPARE(read_broker_password_entry().status, CredentialResult::NotFound);
        // With neither an entry nor a password in the document, the asker still gets an answer, an
        // empty text.
        QCOMPARE(wait_for_broker_password(ConfigDocument::object()), QString());
    }
};

// Supplies a main with a QCoreApplication, whose event loop the waiting tests need, and no window
// system. The .moc file is included after it because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestConfigDocument)
#include "test_config_document.moc"
