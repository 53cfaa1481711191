// The locomotive picture index: the names and lines of vehicle data files,
// the paths made from them, the index read from a project folder, and the
// look-up of a locomotive number in it.

#include "capture_output.h"
#include "config_document.h"
#include "picture_index.h"
#include "project_fixture.h"
#include "settings_window.h"
#include "vehicle_data.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// Something to put into a project folder, at a path relative to it.
struct ProjectEntry
{
    // The row that uses DanglingLink and Pipe adds them outside Windows only. File comes first and
    // is the default kind, the one that uses bytes.
    enum Kind { File, Folder, DanglingLink, Pipe };
    Kind kind = File;
    QString path;
    QByteArray bytes;
};
using ProjectEntries = QVector<ProjectEntry>;

// One expected index entry; "<P>" in the path stands for the project folder.
struct IndexEntry
{
    // The key as the index must hold it, so already trimmed: a line with "  V 200 " is expected as
    // "V 200".
    QString number;
    QString path;
};
using IndexEntries = QVector<IndexEntry>;

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope; that is why the unnamed
// namespace is closed here and opened again below. With the element types declared, the QVector
// aliases can be used as test columns without a declaration of their own.
Q_DECLARE_METATYPE(ProjectEntry)
Q_DECLARE_METATYPE(IndexEntry)

namespace {

// Twenty fields is the least a line needs to enter the index, so the default gives a line that is
// just long enough. Rows that test the limit pass 19 or 25. The text comes back without a line
// end; callers add the one they want.
QByteArray line(const QString &number, const QString &picture, int field_count = 20)
{
    return ProjectFixture::vehicle_line(number, picture, field_count);
}

// The last line is ended too, so the file closes with CR LF. Tests that need another line end, or
// none after the last line, join their lines themselves.
QByteArray crlf_lines(const QByteArrayList &lines)
{
    return lines.join("\r\n") + "\r\n";
}

ProjectEntry vehicle_file(const QString &name, const QByteArray &bytes)
{
    return ProjectEntry{ProjectEntry::File, QStringLiteral("Vehicles/") + name, bytes};
}

// QVERIFY and QCOMPARE return only from the function they stand in. After a failure here the
// caller goes on unless it asks QTest::currentTestFailed().
void create_entry(const QString &project, const ProjectEntry &entry)
{
    const QString path = project + QLatin1Char('/') + entry.path;
    // The parent folders are made first, which also covers an entry whose path starts with "../"
    // and so lies beside the project folder.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    switch (entry.kind) {
    case ProjectEntry::File: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A short write would leave a cut file and a misleading index, so the count is compared.
        // The file is closed when the block ends, before anything reads it.
        QCOMPARE(file.write(entry.bytes), qint64(entry.bytes.size()));
        break;
    }
    case ProjectEntry::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case ProjectEntry::DanglingLink:
        // The first argument is the target, and no entry creates it, so the link's name is listed
        // but cannot be opened.
        QVERIFY(QFile::link(path + QStringLiteral(".missing"), path));
        break;
    case ProjectEntry::Pipe:
#ifndef _WIN32
        // The mode lets the owner read and write, so the entry is unreadable for being a pipe and
        // not for lacking permission.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        break;
    }
}

ConfigDocument index_of(const IndexEntries &entries, const QString &project)
{
    // Starting from an object matters for rows that expect nothing: they must compare as "{}",
    // while a document without a type would dump as "null".
    ConfigDocument index = ConfigDocument::object();
    for (const IndexEntry &entry : entries)
        index[entry.number.toStdString()] = QString(entry.path).replace(QStringLiteral("<P>"), project).toStdString();
    // The members stand in the order of the entries, and that order counts when the dumps are
    // compared. The path is copied before the replacement because QString::replace changes the
    // string it is called on.
    return index;
}

// Comparing dumps checks the order of the members as well as their values, and a failing QCOMPARE
// prints both texts. The dump throws on strings that are not UTF-8, so a raw bad byte in an index
// would also end the test.
QString text_of(const ConfigDocument &document)
{
    return QString::fromStdString(document.dump());
}

// Sets the current folder for as long as it lives.
class CurrentFolder
{
public:
    // The old folder is stored by the initialiser, before the body changes it; the other way round
    // the destructor would restore the new one.
    explicit CurrentFolder(const QString &folder) : saved(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~CurrentFolder() { QDir::setCurrent(saved); }

private:
    // An absolute path, so it can be restored from wherever the process stands by then.
    QString saved;
};

// The board's look-up as a search of the document: the number as the row
// carries it, else with its spaces (U+0020 only) removed.
QString searched_picture_path(const ConfigDocument *picture_index, const QString &locomotive)
{
    // Null means that the settings have no index member, and the answer is the same as for a
    // number that is not there.
    if (!picture_index)
        return QString();
    // An empty result covers a missing key, a value that is not text and an empty text alike, and
    // all three lead to the second try.
    QString path = text_member(*picture_index, locomotive.toStdString());
    // An empty number has no shorter form and is not tried again. "E 1 0" becomes "E10"; a number
    // of blanks only becomes "" and can therefore find an entry whose key is empty.
    if (path.isEmpty() && !locomotive.isEmpty()) {
        QString compact = locomotive;
        compact.remove(QLatin1Char(' '));
        path = text_member(*picture_index, compact.toStdString());
    }
    return path;
}

} // namespace

// Qt Test runs the private slots in turn. A slot ending in _data fills a table for the slot it is
// named after, which then runs once for each row and reads its columns with QFETCH. The tests that
// touch files build a fixture of their own on each run, so rows do not see each other's files.
class TestPictureIndex : public QObject
{
    Q_OBJECT

private slots:
    // Both answers are listed for each name, so one table serves systems that tell letter case
    // apart and systems that do not. Where the columns differ, only the case of the letters is at
    // stake.
    void vehicle_file_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("matches_ignoring_case");
        QTest::newRow("number") << "WDVehicles_Stat_1.DAT" << true << true;
        // The prefix "WDVehicles_Stat_" has 16 characters and ".DAT" has 4, so this name of 20
        // characters is the shortest that matches.
        QTest::newRow("star stands for nothing") << "WDVehicles_Stat_.DAT" << true << true;
        // Blanks, dots and pattern characters in the middle are ordinary letters of a file name
        // and must not upset the match.
        QTest::newRow("star stands for anything") << "WDVehicles_Stat_ a.b*?[x].DAT" << true << true;
        QTest::newRow("lower case") << "wdvehicles_stat_1.dat" << false << true;
        QTest::newRow("mixed case") << "WDVEHICLES_Stat_1.Dat" << false << true;
        QTest::newRow("other kind") << "WDVehicles_Dyn_1.DAT" << false << false;
        QTest::newRow("no underscore") << "WDVehicles_Stat.DAT" << false << false;
        QTest::newRow("more after DAT") << "WDVehicles_Stat_1.DAT.bak" << false << false;
        QTest::newRow("more before") << "xWDVehicles_Stat_1.DAT" << false << false;
        QTest::newRow("other ending") << "WDVehicles_Stat_1.DA" << false << false;
        QTest::newRow("prefix and ending overlap") << "WDVehicles_Stat_DAT" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void vehicle_file_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QFETCH(bool, matches_ignoring_case);
        QCOMPARE(is_vehicle_data_file_name(name, false), matches);
        QCOMPARE(is_vehicle_data_file_name(name, true), matches_ignoring_case);
        // Called without the second argument, the function must follow the platform's own rule,
        // which file_names_ignore_case holds.
        QCOMPARE(is_vehicle_data_file_name(name), file_names_ignore_case ? matches_ignoring_case : matches);
    }

    void picture_paths_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("expected");
        // The expected paths show the whole rule: folder, then "Lokbilder", then the picture name,
        // normalised as text. Here "Lokbilder/sub/../br218.jpg" loses "sub/..".
        QTest::newRow("two dots cancel a component") << "C:/Baner/Anlage1"
                                                     << "sub/../br218.jpg"
                                                     << "C:/Baner/Anlage1/Lokbilder/br218.jpg";
        // "Lokbilder/sub/.." shrinks to the Lokbilder folder itself, without a separator left at
        // the end.
        QTest::newRow("two dots at the end") << "C:/Baner/Anlage1"
                                             << "sub/.."
                                             << "C:/Baner/Anlage1/Lokbilder";
        QTest::newRow("separator at the end") << "/baner"
                                              << "br218.jpg/"
                                              << "/baner/Lokbilder/br218.jpg";
        // The folder text is normalised along with the picture name: the doubled and the closing
        // separator of "/baner//anlæg/" vanish as well as "./" and "//" in the name.
        QTest::newRow("redundant separators and dots") << "/baner//anlæg/"
                                                       << "./a//b.png"
                                                       << "/baner/anlæg/Lokbilder/a/b.png";
#ifdef _WIN32
        // The two dots cancel "Lokbilder" itself, so the result lies directly in the project
        // folder.
        QTest::newRow("backslashes separate") << "C:/Baner/Anlage1"
                                              << "..\\br218.jpg"
                                              << "C:/Baner/Anlage1/br218.jpg";
        QTest::newRow("backslash folder") << "C:\\Baner\\Anlage1"
                                          << "br218.jpg"
                                          << "C:/Baner/Anlage1/Lokbilder/br218.jpg";
        // An absolute picture name replaces the folder altogether, and is still normalised: "lok"
        // and the two dots cancel each other.
        QTest::newRow("absolute picture name") << "C:/Baner"
                                               << "D:\\lok\\..\\x.png"
                                               << "D:/x.png";
#else
        // A backslash is part of a name here; it becomes a slash only after normalising.
        QTest::newRow("backslashes are letters") << "C:/Baner/Anlage1"
                                                 << "..\\br218.jpg"
                                                 << "C:/Baner/Anlage1/Lokbilder/../br218.jpg";
        QTest::newRow("absolute picture name") << "/baner"
                                               << "/srv/./billeder/../lok.png"
                                               << "/srv/lok.png";
#endif
    }
    void picture_paths()
    {
        QFETCH(QString, folder);
        QFETCH(QString, picture);
        QFETCH(QString, expected);
        // The paths are compared as plain text, so another spelling of the same place, such as one
        // with a separator at the end, fails.
        QCOMPARE(lokomotiv_billede_path(folder, picture), expected);
    }

    void index_data()
    {
        QTest::addColumn<QString>("project");        // folder name of the project, in a temporary folder
        QTest::addColumn<ProjectEntries>("entries"); // relative to the project folder
        QTest::addColumn<QString>("folder");         // the argument; <P> is the project folder
        QTest::addColumn<IndexEntries>("expected");
        QTest::addColumn<bool>("any_order"); // several files, visited in the folder's own order
        QTest::addColumn<QStringList>("reported");

        const QString projekt = QStringLiteral("projekt");
        // The file is a good one that would give an entry for "A". When a row below expects
        // nothing, the cause must be the folder argument and not the contents.
        const ProjectEntries one_file{vehicle_file("WDVehicles_Stat_1.DAT", crlf_lines({line("A", "a.png")}))};
        const IndexEntries none;

        // The current folder is the project folder: an empty text must not be read as ".".
        QTest::newRow("empty folder text") << projekt << one_file << "" << none << false << QStringList();
        // The good file lies in "<P>/Vehicles" while the argument names a folder one level down,
        // so nothing may be found through the parent.
        QTest::newRow("no Vehicles folder") << projekt << one_file << "<P>/Lokbilder" << none << false << QStringList();
        // The file called Vehicles holds a valid vehicle line. Were it taken for data, "A" would
        // turn up in the index.
        QTest::newRow("Vehicles is a file")
            << projekt << (ProjectEntries{{ProjectEntry::File, "Lokbilder/Vehicles", crlf_lines({line("A", "a.png")})}})
            << "<P>/Lokbilder" << none << false << QStringList();
        QTest::newRow("no matching files")
            << projekt << ProjectEntries{vehicle_file("WDVehicles_Dyn_1.DAT", crlf_lines({line("A", "a.png")}))}
            << "<P>" << none << false << QStringList();
        // Each file carries its own number, so a wrongly accepted name would show up as "B", "C"
        // or "D". Only one file matches, and the order of listing plays no part.
        QTest::newRow("only matching names are read")
            << projekt
            << ProjectEntries{vehicle_file("WDVehicles_Stat_.DAT", crlf_lines({line("A", "a.png")})),
                              vehicle_file("WDVehicles_Dyn_1.DAT", crlf_lines({line("B", "b.png")})),
                              vehicle_file("WDVehicles_Stat_1.DAT.bak", crlf_lines({line("C", "c.png")})),
                              vehicle_file("XWDVehicles_Stat_1.DAT", crlf_lines({line("D", "d.png")}))}
            << "<P>" << IndexEntries{{"A", "<P>/Lokbilder/a.png"}} << false << QStringList();
        // The expected index depends on the platform: the entry where file names ignore case,
        // nothing where they do not.
        QTest::newRow("letter case of the file name")
            << projekt << ProjectEntries{vehicle_file("wdvehicles_stat_1.dat", crlf_lines({line("A", "a.png")}))}
            << "<P>" << (file_names_ignore_case ? IndexEntries{{"A", "<P>/Lokbilder/a.png"}} : none) << false
            << QStringList();
        // Pattern characters in the folder's path are plain letters.
#ifdef _WIN32
        const QString patterned = QStringLiteral("pro[1]jekt");
        // Read as a pattern, "pro[1]jekt" matches the folder "pro1jekt" and not itself. The decoy
        // is put there, beside the project but still inside the temporary folder.
        const QString decoy = QStringLiteral("../pro1jekt/Vehicles/WDVehicles_Stat_1.DAT");
#else
        // Read as a pattern, the star matches "X", "[1]" matches "1" and the question mark matches
        // "a", which gives the decoy's folder "proXjekt 1a". The pattern does not match its own
        // text, because "[1]" cannot match a bracket.
        const QString patterned = QStringLiteral("pro*jekt [1]?");
        const QString decoy = QStringLiteral("../proXjekt 1a/Vehicles/WDVehicles_Stat_1.DAT");
#endif
        // Treating the path as a pattern would therefore both lose "A" and bring in "B" from the
        // decoy.
        QTest::newRow("project folder taken literally")
            << patterned
            << ProjectEntries{vehicle_file("WDVehicles_Stat_1.DAT", crlf_lines({line("A", "a.png")})),
                              {ProjectEntry::File, decoy, crlf_lines({line("B", "b.png")})}}
            << "<P>" << IndexEntries{{"A", "<P>/Lokbilder/a.png"}} << false << QStringList();
        // Tests the limit from both sides: 19 fields are dropped, 20 are enough, and further
        // fields do no harm.
        QTest::newRow("20 fields or more")
            << projekt
            << ProjectEntries{vehicle_file(
                   "WDVehicles_Stat_1.DAT",
                   crlf_lines({line("N19", "n19.png", 19), line("N20", "n20.png", 20), line("N25", "n25.png", 25)}))}
            << "<P>" << IndexEntries{{"N20", "<P>/Lokbilder/n20.png"}, {"N25", "<P>/Lokbilder/n25.png"}} << false
            << QStringList();
        // A no-break space (U+00A0) counts as blank, so "D" has no picture. "E" comes after the
        // four lines that lack a number or a picture and shows that such a line is passed over
        // without ending the file; the last two lines are wholly blank.
        QTest::newRow("empty or blank number or picture")
            << projekt
            << ProjectEntries{vehicle_file(
                   "WDVehicles_Stat_1.DAT",
                   crlf_lines({line("", "a.png"), line("  ", "b.png"), line("C", ""),
                               line("D", QString::fromUtf16(u" \u00a0 ")), line("E", "e.png"), QByteArray(), "\t \t"}))}
            << "<P>" << IndexEntries{{"E", "<P>/Lokbilder/e.png"}} << false << QStringList();
        // The number is the fourth field and the picture the twentieth. Trimming the line drops
        // the empty first field and moves the others one place down, so "X5" goes from fifth to
        // fourth.
        QByteArray leading_tab = "\tf2\tf3\tf4\tX5";
        // Fields 20 and 21 get different names to show which was taken. After the shift p21.png is
        // the twentieth field; without trimming the entry would be "f4" with p20.png.
        for (int field = 6; field <= 21; ++field)
            leading_tab +=
                "\t" + (field >= 20 ? QByteArray("p") + QByteArray::number(field) + ".png" : QByteArray("f"));
        QTest::newRow("leading tab is trimmed away")
            << projekt << ProjectEntries{vehicle_file("WDVehicles_Stat_1.DAT", crlf_lines({leading_tab}))} << "<P>"
            << IndexEntries{{"X5", "<P>/Lokbilder/p21.png"}} << false << QStringList();
        // The trimming covers more than the ASCII blanks: U+3000, U+00A0, U+2003 and U+0085 go as
        // well. The space inside "V 200" belongs to the number and stays.
        QTest::newRow("blanks trimmed, inner space kept")
            << projekt
            << ProjectEntries{vehicle_file(
                   "WDVehicles_Stat_1.DAT",
                   crlf_lines({line("  V 200 ", " br218.jpg "), line(QString::fromUtf16(u"\u3000E 10\u00a0"),
                                                                     QString::fromUtf16(u"\u2003e10.png\u0085"))}))}
            << "<P>" << IndexEntries{{"V 200", "<P>/Lokbilder/br218.jpg"}, {"E 10", "<P>/Lokbilder/e10.png"}} << false
            << QStringList();
        // The second line for "A" replaces the value with a2.png, but the key keeps its place
        // ahead of "B". The row compares with the order intact, so removing and adding the key
        // again would fail.
        QTest::newRow("later line wins, first place kept")
            << projekt
            << ProjectEntries{vehicle_file("WDVehicles_Stat_1.DAT",
                                           crlf_lines({line("A", "a1.png"), line("B", "b.png"), line("A", "a2.png")}))}
            << "<P>" << IndexEntries{{"A", "<P>/Lokbilder/a2.png"}, {"B", "<P>/Lokbilder/b.png"}} << false
            << QStringList();
        // "v 200" and "V 200" are two keys, and neither overwrites the other.
        QTest::newRow("letter case of numbers counts")
            << projekt
            << ProjectEntries{vehicle_file("WDVehicles_Stat_1.DAT",
                                           crlf_lines({line("v 200", "a.png"), line("V 200", "b.png")}))}
            << "<P>" << IndexEntries{{"v 200", "<P>/Lokbilder/a.png"}, {"V 200", "<P>/Lokbilder/b.png"}} << false
            << QStringList();
        QTest::newRow("picture paths normalised")
            << projekt
            << ProjectEntries{vehicle_file("WDVehicles_Stat_1.DAT",
                                           crlf_lines({line("A", "sub/../br218.jpg"), line("B", "./x//y.png")}))}
            << "<P>" << IndexEntries{{"A", "<P>/Lokbilder/br218.jpg"}, {"B", "<P>/Lokbilder/x/y.png"}} << false
            << QStringList();
#ifdef _WIN32
        const QString absolute = QStringLiteral("C:\\billeder\\..\\lok.png");
        const QString absolute_result = QStringLiteral("C:/lok.png");
#else
        const QString absolute = QStringLiteral("/srv/billeder/../lok.png");
        const QString absolute_result = QStringLiteral("/srv/lok.png");
#endif
        // The result has no project folder in it: an absolute name stands for itself, and only its
        // "billeder/.." is cancelled.
        QTest::newRow("absolute picture name")
            << projekt << ProjectEntries{vehicle_file("WDVehicles_Stat_1.DAT", crlf_lines({line("A", absolute)}))}
            << "<P>" << IndexEntries{{"A", absolute_result}} << false << QStringList();
        const QString r(QChar(0xFFFD));
        // Each bad byte becomes one replacement character: "V", U+FFFD, "1" and "b", U+FFFD,
        // ".png". The first line has two bad bytes and is counted once; the second is valid UTF-8
        // and is not counted. The literal is split after \xFF because a following "1" would be
        // read as part of the hexadecimal escape.
        QTest::newRow("bad UTF-8 becomes U+FFFD")
            << projekt
            << ProjectEntries{vehicle_file(
                   "WDVehicles_Stat_1.DAT",
                   "f1\tf2\tf3\tV\xFF"
                   "1\tf5\tf6\tf7\tf8\tf9\tf10\tf11\tf12\tf13\tf14\tf15\tf16\tf17\tf18\tf19\tb\xC3.png\r\n" +
                       line("Æ 1", "æ.png") + "\r\n")}
            << "<P>" << IndexEntries{{"V" + r + "1", "<P>/Lokbilder/b" + r + ".png"}, {"Æ 1", "<P>/Lokbilder/æ.png"}}
            << false << QStringList{"er ikke UTF-8 (1 linjer)"};
        // The four lines use three kinds of line end, and the last has none at all yet must still
        // be read.
        QTest::newRow("LF, CR LF and lone CR end lines")
            << projekt
            << ProjectEntries{vehicle_file("WDVehicles_Stat_1.DAT", line("A", "a.png") + "\n" + line("B", "b.png") +
                                                                        "\r\n" + line("C", "c.png") + "\r" +
                                                                        line("D", "d.png"))}
            << "<P>"
            << IndexEntries{{"A", "<P>/Lokbilder/a.png"},
                            {"B", "<P>/Lokbilder/b.png"},
                            {"C", "<P>/Lokbilder/c.png"},
                            {"D", "<P>/Lokbilder/d.png"}}
            << false << QStringList();
        // Names that must turn up in the error output. Each of them matches the file name pattern,
        // so it is the attempt to read that has to fail.
        QStringList unreadable{QStringLiteral("WDVehicles_Stat_2.DAT")};
        // The folder stands between two good files by name, to show that a failure does not stop
        // the rest from being read.
        ProjectEntries mixed{vehicle_file("WDVehicles_Stat_1.DAT", crlf_lines({line("A", "a.png")})),
                             {ProjectEntry::Folder, "Vehicles/WDVehicles_Stat_2.DAT", {}},
                             vehicle_file("WDVehicles_Stat_3.DAT", crlf_lines({line("B", "b.png")}))};
#ifndef _WIN32
        mixed.append({ProjectEntry::DanglingLink, "Vehicles/WDVehicles_Stat_4.DAT", {}});
        unreadable << QStringLiteral("WDVehicles_Stat_4.DAT");
        // A pipe would block the reader for ever.
        mixed.append({ProjectEntry::Pipe, "Vehicles/WDVehicles_Stat_5.DAT", {}});
        unreadable << QStringLiteral("WDVehicles_Stat_5.DAT");
#endif
        // Two files give entries here, and the folder may list them either way round, so the row
        // asks for a comparison without regard to order.
        QTest::newRow("unreadable entries reported, the others read")
            << projekt << mixed << "<P>" << IndexEntries{{"A", "<P>/Lokbilder/a.png"}, {"B", "<P>/Lokbilder/b.png"}}
            << true << unreadable;
    }
    void index()
    {
        QFETCH(QString, project);
        QFETCH(ProjectEntries, entries);
        QFETCH(QString, folder);
        QFETCH(IndexEntries, expected);
        QFETCH(bool, any_order);
        QFETCH(QStringList, reported);

        // The project folder is one level inside the temporary folder, which leaves room for the
        // decoy beside it. Being declared first, the temporary folder is also destroyed last.
        QTemporaryDir root;
        const ProjectFixture fixture(root.path() + QLatin1Char('/') + project);
        for (const ProjectEntry &entry : entries) {
            create_entry(fixture.path(), entry);
            // create_entry can only return from itself, so its failure is picked up here before an
            // incomplete project is indexed.
            if (QTest::currentTestFailed())
                return;
        }
        // Declared after the folders, so it is destroyed before them and the process has left the
        // project folder by the time that is removed. Some systems refuse to delete the current
        // folder.
        const CurrentFolder current(fixture.path());
        // The capture starts only once the project is in place, so that output from setting it up
        // is not counted.
        CapturedOutput err(stderr);
        ConfigDocument index = build_lokomotiv_billeder_map(QString(folder).replace("<P>", fixture.path()));
        const QByteArray report = err.text();

        ConfigDocument wanted = index_of(expected, fixture.path());
        if (any_order) {
            // Compared with their keys sorted.
            index = nlohmann::json::parse(index.dump());
            // Objects in nlohmann::json are sorted maps, so parsing both dumps again puts the keys
            // of both in the same order.
            wanted = nlohmann::json::parse(wanted.dump());
        }
        QCOMPARE(text_of(index), text_of(wanted));
        // Splitting an empty text gives a list with one empty item, which would count as a
        // reported line; a silent build must count as none. Trimming removes the last line end for
        // the same reason.
        const QList<QByteArray> lines = report.isEmpty() ? QList<QByteArray>() : report.trimmed().split('\n');
        QCOMPARE(lines.size(), reported.size());
        // The expected texts are fragments, a file name or part of a message, and are looked for
        // anywhere in the output, because the order of the lines follows the listing. The count
        // above rules out extra lines.
        for (const QString &name : reported)
            QVERIFY2(report.contains(name.toUtf8()), report.constData());
    }

    // Sizes of the vehicle data files, in the order the folder lists them;
    // 0 leaves a file at its one line, any other size extends it with zero
    // bytes (sparse, so nothing large is written).
    void large_files_passed_over_data()
    {
        // Both columns go by place in the listing and not by the number in the file name, since
        // the order of listing is known only once the files exist.
        QTest::addColumn<QVector<qint64>>("sizes");
        QTest::addColumn<QVector<int>>("read"); // by place in the listing
        const qint64 mib = 1024LL * 1024;
        // One byte over the limit is enough to skip the second file. The files before and after it
        // are still read, so a single large file does not end the reading.
        QTest::newRow("a file over 16 MiB") << QVector<qint64>{0, 16 * mib + 1, 0} << QVector<int>{0, 2};
        // The first file is skipped for its own size and uses up nothing of the total, as four
        // files of exactly 16 MiB are read after it and make exactly 64 MiB. After that even the
        // one-line file is skipped. The next row leaves 100 bytes of the total: the file of 200
        // bytes does not fit, and what follows it is skipped too.
        QTest::newRow("16 MiB a file and 64 MiB in all; then nothing more")
            << QVector<qint64>{200'000'000, 16 * mib, 16 * mib, 16 * mib, 16 * mib, 0, 17 * mib}
            << QVector<int>{1, 2, 3, 4};
        // The one-line file after the 200 bytes would fit in what is left.
        QTest::newRow("the file past 64 MiB in all ends the reading")
            << QVector<qint64>{16 * mib, 16 * mib, 16 * mib, 16 * mib - 100, 200, 0} << QVector<int>{0, 1, 2, 3};
    }
    void large_files_passed_over()
    {
        QFETCH(QVector<qint64>, sizes);
        QFETCH(QVector<int>, read);
        ProjectFixture fixture;
        // Each file has its own number and picture, so the index tells exactly which files were
        // read.
        for (int n = 0; n < sizes.size(); ++n)
            fixture.write_vehicle_file(QStringLiteral("WDVehicles_Stat_%1.DAT").arg(n),
                                       {line(QStringLiteral("L%1").arg(n), QStringLiteral("l%1.png").arg(n))});
        // The files are listed first and sized afterwards, because which of them are read depends
        // on the order in which the folder gives them. No sorting is asked for.
        QStringList listed;
        QDirIterator entries(fixture.vehicles_path(), QDir::Files);
        while (entries.hasNext())
            listed << entries.next();
        // The places in the listing index the sizes below, so a file too many or too few would put
        // the two out of step.
        QCOMPARE(listed.size(), sizes.size());
        ConfigDocument expected = ConfigDocument::object();
        QByteArrayList skipped;
        for (int place = 0; place < listed.size(); ++place) {
            QFile file(listed[place]);
            // The added zero bytes are valid UTF-8, so they cause no encoding message among the
            // expected lines.
            if (sizes[place] != 0)
                QVERIFY(file.resize(sizes[place]));
            // The prefix is 16 characters long, so "WDVehicles_Stat_3" leaves "3", which leads
            // back to the number and picture written above.
            const QString n = QFileInfo(listed[place]).completeBaseName().mid(16);
            if (read.contains(place))
                expected["L" + n.toStdString()] =
                    fixture.picture_index_path(QStringLiteral("l%1.png").arg(n)).toStdString();
            else
                skipped << QStringLiteral("Køretøjsfilen %1 springes over: %2 bytes, højst 16777216 bytes")
                               .arg(QDir::toNativeSeparators(listed[place]))
                               .arg(file.size())
                               .toUtf8();
        }

        CapturedOutput err(stderr);
        const ConfigDocument index = build_lokomotiv_billeder_map(fixture.path());
        const QByteArray report = err.text();
        QCOMPARE(text_of(index), text_of(expected));
        // The report must match to the byte: one line for each skipped file, in the order of the
        // listing, and nothing at all if no file was skipped.
        QCOMPARE(report, skipped.isEmpty() ? QByteArray() : skipped.join('\n') + '\n');
    }

    // A plain picture name is joined to the Lokbilder folder made once; the
    // index holds what lokomotiv_billede_path gives, whatever the name.
    void index_paths_as_lokomotiv_billede_path_data()
    {
        QTest::addColumn<QString>("folder"); // <P> is the project folder
        QTest::newRow("as it is") << "<P>";
        QTest::newRow("separator at the end") << "<P>/";
        QTest::newRow("doubled separator") << "<P>//";
        QTest::newRow("dot at the end") << "<P>/.";
        QTest::newRow("two dots at the end") << "<P>/sub/..";
    }
    void index_paths_as_lokomotiv_billede_path()
    {
        QFETCH(QString, folder);
        ProjectFixture fixture;
        // Normalising works on the text alone, but opening "<P>/sub/.." goes through the file
        // system, where "sub" may have to exist.
        QVERIFY(QDir().mkpath(fixture.path() + QStringLiteral("/sub")));
        // Some of these only look plain or only look like paths. "..." is an ordinary name while
        // "." and ".." are not, and "x\\y.png" and "C:a.png" mean different things on different
        // systems. No result is written out: the index must simply agree with the function.
        const QStringList names{"a.png", "...",     "a b.png", "x\\y.png", "sub/../a.png", ".",
                                "..",    "C:a.png", "æ.png",   "../a.png", "/srv/a.png",   "a.png."};
        // The place in the list serves as the locomotive number, so each name has a key of its own
        // and none overwrites another.
        QByteArrayList lines;
        for (int n = 0; n < names.size(); ++n)
            lines << line(QString::number(n), names[n]);
        fixture.write_vehicle_file(QStringLiteral("WDVehicles_Stat_1.DAT"), lines);
        const QString wdp_folder = QString(folder).replace(QStringLiteral("<P>"), fixture.path());
        ConfigDocument expected = ConfigDocument::object();
        for (int n = 0; n < names.size(); ++n)
            expected[std::to_string(n)] = lokomotiv_billede_path(wdp_folder, names[n]).toStdString();
        // Both sides get the same folder text, with its extra separators and dots, so any
        // difference comes from how the index joins the path.
        QCOMPARE(text_of(build_lokomotiv_billeder_map(wdp_folder)), text_of(expected));
    }

    // The hash answers as the search of the document does. `added` are
    // entries put into lokomotiv_billeder behind the parsed ones, key and
    // JSON value by turns, so that a key can stand twice.
    void lookup_as_the_document_search_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QString>("locomotive");
        QTest::addColumn<QString>("expected");
        // Several keys come in pairs that differ only by a space, such as "T om" and "Tom". One of
        // a pair can then fail with a number, a list or an object while the other is what the
        // second try finds.
        const QString index =
            QStringLiteral(R"({"lokomotiv_billeder": {"V 200": "/p/v200.png", "V200": "/p/kompakt.png",
            "E10": "/p/e10.png", "Tom": "", "T om": 7, "Nul": null, "N ul": "/p/nul.png", "Æ1": "/p/ae.png",
            "": "/p/tom.png", "Obj": {"a": "/p/x.png"}, "Ob j": [1]}})");
        QTest::newRow("as the row carries it") << index << QStringList() << "V 200"
                                               << "/p/v200.png";
        // Both "V 200" and "V200" are keys. The number without a space gets its own entry, and the
        // compact form of another key is never considered.
        QTest::newRow("exact before compact") << index << QStringList() << "V200"
                                              << "/p/kompakt.png";
        // There is no key "E 1 0"; without its two spaces it becomes "E10", which is there.
        QTest::newRow("spaces removed") << index << QStringList() << "E 1 0"
                                        << "/p/e10.png";
        QTest::newRow("letter case counts") << index << QStringList() << "e10"
                                            << "";
        // A no-break space stays in the number, so "E10" is not found. The same goes for the tab
        // in the next row.
        QTest::newRow("only U+0020 removed") << index << QStringList() << QString::fromUtf16(u"E\u00a010") << "";
        QTest::newRow("tab not removed") << index << QStringList() << "E\t10"
                                         << "";
        QTest::newRow("empty text, then compact") << index << QStringList() << "Tom"
                                                  << "";
        // The value 7 is not text, so the second try looks up "Tom", whose text is empty, and the
        // answer is empty as well.
        QTest::newRow("number value, compact empty") << index << QStringList() << "T om"
                                                     << "";
        QTest::newRow("null value, then compact") << index << QStringList() << "N ul"
                                                  << "/p/nul.png";
        QTest::newRow("object value") << index << QStringList() << "Obj"
                                      << "";
        // The first try meets a list and the second, for "Obj", an object. Neither is text, and
        // the "a" inside the object is not looked into.
        QTest::newRow("array value, then compact object") << index << QStringList() << "Ob j"
                                                          << "";
        QTest::newRow("non-ASCII") << index << QStringList() << "Æ 1"
                                   << "/p/ae.png";
        QTest::newRow("empty number") << index << QStringList() << ""
                                      << "/p/tom.png";
        // Two blanks have no entry, but with them removed the empty key is found.
        QTest::newRow("blanks only, compact empty") << index << QStringList() << "  "
                                                    << "/p/tom.png";
        QTest::newRow("not there") << index << QStringList() << "BR 218"
                                   << "";
        // "Ny" is added twice and the first entry answers. A hash filled by overwriting would give
        // ny2.png instead.
        QTest::newRow("first of two entries")
            << index << QStringList{"E10", R"("/p/senere.png")", "Ny", R"("/p/ny1.png")", "Ny", R"("/p/ny2.png")"}
            << "Ny"
            << "/p/ny1.png";
        // The first entry decides even when it is no use: its value 3 is not text, and the text
        // behind it is not taken instead.
        QTest::newRow("first entry no text") << index << QStringList{"Ny", "3", "Ny", R"("/p/ny.png")"} << "Ny"
                                             << "";
        QTest::newRow("no index") << "{}" << QStringList() << "V 200"
                                  << "";
        // The member exists but is not an object, so it has no keys; the text in the list must not
        // be taken for one.
        QTest::newRow("index a list") << R"({"lokomotiv_billeder": ["V 200"]})" << QStringList() << "V 200"
                                      << "";
        QTest::newRow("index a text") << R"({"lokomotiv_billeder": "V 200"})" << QStringList() << ""
                                      << "";
        QTest::newRow("settings not an object") << "[]" << QStringList() << ""
                                                << "";
    }
    void lookup_as_the_document_search()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, added);
        QFETCH(QString, locomotive);
        QFETCH(QString, expected);
        ConfigDocument config = ConfigDocument::parse(settings.toStdString());
        // The entries are pushed straight into the object's underlying list, since assigning by
        // key would replace the first entry instead of adding a second. Rows whose index is not an
        // object add nothing, as get_ref would throw on them.
        for (int i = 0; i + 1 < added.size(); i += 2)
            config["lokomotiv_billeder"].get_ref<ConfigDocument::object_t &>().push_back(
                {added[i].toStdString(), ConfigDocument::parse(added[i + 1].toStdString())});
        // Points into config, which must stay unchanged and alive for as long as the pointer is
        // used.
        const ConfigDocument *stored = find_member(config, "lokomotiv_billeder");
        // The search is held to the expected value first, then the hash. A wrong row therefore
        // fails here and is not blamed on PictureIndex.
        QCOMPARE(searched_picture_path(stored, locomotive), expected);
        QCOMPARE(PictureIndex::of_settings(config).picture_path(locomotive), expected);
        // An index built from the member itself must answer like one built from the whole
        // settings. Without the member there is nothing to build from.
        if (stored)
            QCOMPARE(PictureIndex(*stored).picture_path(locomotive), expected);
    }

    // Two files with the same locomotive number: the one the folder lists
    // later wins, whatever the order of their names.
    void later_listed_file_wins()
    {
        ProjectFixture fixture;
        std::vector<QString> listed;
        std::vector<QString> by_name;
        // Files are added until the one listed last is not the last by name. Only then do "later
        // in the listing" and "later by name" give different winners. Sixty-four files are the
        // limit for trying.
        for (int n = 1; n <= 64; ++n) {
            const QString name = QStringLiteral("WDVehicles_Stat_%1.DAT").arg(n);
            fixture.write_vehicle_file(name, {line("V 200", QStringLiteral("v200_%1.png").arg(n)),
                                              line(QStringLiteral("L%1").arg(n), QStringLiteral("l%1.png").arg(n))});
            // The folder is listed afresh after each file, because a new file may appear anywhere
            // in the listing and not just at its end.
            listed.clear();
            for (const auto &entry :
                 std::filesystem::directory_iterator(std::filesystem::u8path(fixture.vehicles_path().toStdString())))
                listed.push_back(QString::fromStdString(entry.path().filename().u8string()));
            by_name = listed;
            std::sort(by_name.begin(), by_name.end());
            // With one file the two orders cannot differ, so at least two are needed.
            if (n >= 2 && listed.back() != by_name.back())
                break;
        }
        ConfigDocument expected = ConfigDocument::object();
        for (const QString &name : listed) {
            // Cuts off the 16 characters of the prefix and the 4 of ".DAT":
            // "WDVehicles_Stat_12.DAT" has 22 characters, which leaves the two of "12".
            const QString n = name.mid(16, name.size() - 20);
            expected["V 200"] = fixture.picture_index_path(QStringLiteral("v200_%1.png").arg(n)).toStdString();
            expected["L" + n.toStdString()] =
                fixture.picture_index_path(QStringLiteral("l%1.png").arg(n)).toStdString();
        }
        // The "V 200" entry was overwritten at each step above, so it holds the picture of the
        // file listed last but keeps its first place. The "L" entries follow in the order of the
        // listing.
        QCOMPARE(text_of(build_lokomotiv_billeder_map(fixture.path())), text_of(expected));
        // The comparison has already been made by now, so a wrong index still fails; the skip only
        // says that the order proved nothing.
        if (listed.back() == by_name.back())
            QSKIP("This file system lists a folder in name order, so the order cannot tell listing from sorting");
    }

    // A file written in Windows-1252: the index keeps the rule (bad bytes
    // read as U+FFFD), and each build says once which file and how many lines.
    void vehicle_file_not_utf8()
    {
        ProjectFixture fixture;
        // The fixture writes UTF-8; '#' stands for a Windows-1252 byte.
        const QByteArray rodby_1252 = line("MY 1", "MY_R#dby.jpg").replace('#', "\xF8");
        // Has a bad byte in the picture name and another in an added field at the end. It still
        // counts as one line, so together with the first line the report says 2.
        const QByteArray both_bad = line("MY 2", "#ble.jpg").replace('#', "\xC6") + "\t\xE5";
        const QString path =
            fixture.write_vehicle_bytes(QStringLiteral("WDVehicles_Stat_1.DAT"),
                                        rodby_1252 + "\r\n" + line("V 200", "V200.png") + "\r\n" + both_bad + "\r\n");
        // A valid UTF-8 file beside the bad one: its Danish letters must come through unchanged,
        // and it must not be mentioned in the report.
        fixture.write_vehicle_file(QStringLiteral("WDVehicles_Stat_2.DAT"), {line("RØ 1", "Rødby.jpg")});
        const QByteArray expected_line =
            QStringLiteral("Køretøjsfilen %1 er ikke UTF-8 (2 linjer); billednavne med æ, ø, å findes da ikke\n")
                .arg(QDir::toNativeSeparators(path))
                .toUtf8();
        // The second build must report again, so the message cannot be held back by a memory of
        // files already reported.
        for (int build = 1; build <= 2; ++build) {
            // A new capture for each build keeps the texts apart; one shared by both would hold
            // the line twice.
            CapturedOutput err(stderr);
            const ConfigDocument index = build_lokomotiv_billeder_map(fixture.path());
            QCOMPARE(err.text(), expected_line);
            // The single byte for "ø" becomes a single U+FFFD and the "d" after it is kept, so the
            // path names a file that does not exist under that name.
            QCOMPARE(text_member(index, "MY 1"), fixture.picture_index_path(QString::fromUtf16(u"MY_R\uFFFDdby.jpg")));
            QCOMPARE(text_member(index, "RØ 1"), fixture.picture_index_path(QStringLiteral("Rødby.jpg")));
            QCOMPARE(text_member(index, "V 200"), fixture.picture_index_path(QStringLiteral("V200.png")));
        }
    }

    // Other tests can lean on the fixture's pictures only if these are what their names say, so
    // the fixture itself is checked here.
    void fixture_pictures_are_what_they_claim()
    {
        ProjectFixture fixture;
        QImage transparent(fixture.add_transparent_png(QStringLiteral("t.png")));
        QVERIFY(transparent.hasAlphaChannel());
        // Three degrees of alpha are needed: clear at the bottom left, half at the top left and
        // solid in the middle.
        QCOMPARE(qAlpha(transparent.pixel(0, transparent.height() - 1)), 0);
        QCOMPARE(qAlpha(transparent.pixel(0, 0)), 128);
        QCOMPARE(qAlpha(transparent.pixel(transparent.width() / 2, transparent.height() / 2)), 255);
        QVERIFY(!QImage(fixture.add_opaque_png(QStringLiteral("o.png"))).hasAlphaChannel());
        QCOMPARE(QImageReader(fixture.add_jpeg(QStringLiteral("j.jpg"))).format(), QByteArray("jpeg"));
        QImageReader not_a_picture(fixture.add_text_as_picture(QStringLiteral("x.png")));
        // The name ends in .png but the contents are text, so reading has to give a null image.
        QVERIFY(not_a_picture.read().isNull());
        QVERIFY(QFileInfo(fixture.add_picture_folder(QStringLiteral("d.png"))).isDir());
    }
};

// No window is opened, so the guiless main is enough and the test runs without a display; QImage
// does not need a GUI application. The .moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPictureIndex)
#include "test_picture_index.moc"
