/*
 * Exercises the path and folder helpers from util/pathutils.h with Qt Test: splitting, trimming
 * and joining strings, name parts, path normalization, absolute paths, folder listing, file
 * existence, wildcard search and folder creation. Table-driven checks pair each slot ending in
 * _data, which declares the columns and rows, with the slot of the same name, which fetches one
 * row at a time and compares the helper's result. init gives each test function, and each data
 * row, a fresh temporary folder and records the current folder. cleanup restores that folder
 * before deleting the temporary one, so a test that changes the current folder cannot affect the
 * next. The helpers in the anonymous namespace sort lists, convert QString to std::string, create
 * empty files and switch the current folder for one scope.
 */
#include "util/pathutils.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// QTest data columns and QFETCH need a registered metatype for each column type, so the
// std::string and string-list columns below depend on these declarations.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

using Strings = std::vector<std::string>;

// Takes the list by value and returns it sorted, so listing results can be compared whatever order
// the file system gives its entries in.
Strings sorted(Strings names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Converts with QString::toStdString, which produces UTF-8.
std::string str(const QString& text)
{
    return text.toStdString();
}

// Creates an empty file, or truncates an existing one; a failing QVERIFY here returns only from
// this helper, but the test is still marked as failed.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Makes a temporary folder the current folder for one scope.
class CurrentDirScope
{
public:
    // Saves the current folder before switching, so the destructor can return to it even when a
    // check later in the scope fails and returns early.
    explicit CurrentDirScope(const QString& path)
        : m_saved(QDir::currentPath())
    {
        QVERIFY(QDir::setCurrent(path));
    }
    // Runs on every exit from the scope, including the early return of a failed check; the result
    // of setCurrent is not checked here.
    ~CurrentDirScope() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

} // namespace

// Each private slot is a test function, and Qt Test calls init before and cleanup after each one
// of them and each of its data rows.
class TestPathUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void splitString_data();
    void splitString();
    void splitPair_data();
    void splitPair();
    void trimString_data();
    void trimString();
    void joinPath_data();
    void joinPath();
    void nameParts_data();
    void nameParts();
    void normalizePath_data();
    void normalizePath();
    void makeAbsolutePath_data();
    void makeAbsolutePath();
    void currentAndModulePath();
    void longCurrentFolderGrowsTheBuffer();
    void listing();
    void fileExists_data();
    void fileExists();
    void findFileHandle();
    void forceDirectories();
    void forceDirectoriesFailures_data();
    void forceDirectoriesFailures();

private:
    // Owned here: created in init and deleted in cleanup, so each test starts with an empty
    // temporary folder that is removed afterwards.
    QTemporaryDir* m_tmp = nullptr;
    // Restored in cleanup for tests that change the current folder directly rather than through
    // CurrentDirScope, as longCurrentFolderGrowsTheBuffer does with chdir.
    QString m_savedCurrent;
};

void TestPathUtils::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_savedCurrent = QDir::currentPath();
}

void TestPathUtils::cleanup()
{
    // The current folder is restored before the temporary folder is deleted, because it may lie
    // inside that folder and would otherwise be left pointing at a removed folder.
    QDir::setCurrent(m_savedCurrent);
    delete m_tmp;
    m_tmp = nullptr;
}

// Every separator character splits, and a separator at the start or the end yields an empty part
// there, so n separators give n+1 parts: "a,,b," has three and gives four. An empty text gives no
// parts at all rather than one empty part.
void TestPathUtils::splitString_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("separators");
    QTest::addColumn<Strings>("parts");

    QTest::newRow("empty parts between and after")
        << std::string("a,,b,") << std::string(",") << Strings{"a", "", "b", ""};
    QTest::newRow("empty text has no parts") << std::string() << std::string(",") << Strings{};
    QTest::newRow("every separator character splits")
        << std::string("a;b,c") << std::string(",;") << Strings{"a", "b", "c"};
    QTest::newRow("leading separator")
        << std::string("/usr/bin") << std::string("/") << Strings{"", "usr", "bin"};
    QTest::newRow("separator alone") << std::string("/") << std::string("/") << Strings{"", ""};
    QTest::newRow("no separator") << std::string("abc") << std::string(",") << Strings{"abc"};
}

void TestPathUtils::splitString()
{
    QFETCH(std::string, text);
    QFETCH(std::string, separators);
    QFETCH(Strings, parts);
    QCOMPARE(SplitString(text, separators), parts);
}

// The last column selects SplitPairLast over SplitPair. SplitPair cuts at the first separator and
// keeps any later ones in the second part; with no separator, the whole text is the first part.
// SplitPairLast cuts at the last separator, and with no separator the whole text becomes the
// second part. The trim flag strips blanks from both parts.
void TestPathUtils::splitPair_data()
{
    QTest::addColumn<bool>("last");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("trim");
    QTest::addColumn<Strings>("pair");

    QTest::newRow("trimmed setting")
        << false << std::string(" DWRec.Tabs = 0") << true << Strings{"DWRec.Tabs", "0"};
    QTest::newRow("untrimmed keeps blanks")
        << false << std::string(" a = b") << false << Strings{" a ", " b"};
    QTest::newRow("no separator") << false << std::string("key") << true << Strings{"key", ""};
    QTest::newRow("rest keeps separators")
        << false << std::string("a=b=c") << true << Strings{"a", "b=c"};
    QTest::newRow("separator at the end") << false << std::string("a=") << true << Strings{"a", ""};
    QTest::newRow("last: split at the last")
        << true << std::string("a=b=c") << true << Strings{"a=b", "c"};
    QTest::newRow("last: no separator") << true << std::string("key") << true << Strings{"", "key"};
    QTest::newRow("last: trimmed") << true << std::string(" a = b ") << true << Strings{"a", "b"};
}

void TestPathUtils::splitPair()
{
    QFETCH(bool, last);
    QFETCH(std::string, text);
    QFETCH(bool, trim);
    QFETCH(Strings, pair);
    QCOMPARE(last ? SplitPairLast(text, "=", trim) : SplitPair(text, "=", trim), pair);
}

// The first row puts space, tab, form feed, vertical tab, newline and carriage return on both
// sides; the last row shows that other control bytes and bytes above 0x7F are not treated as white
// space.
void TestPathUtils::trimString_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("trimmed");

    QTest::newRow("all six white-space characters")
        << std::string(" \t\f\v\n\rx y\r\n\v\f\t ") << std::string("x y");
    QTest::newRow("only white space") << std::string(" \t\n") << std::string();
    QTest::newRow("empty") << std::string() << std::string();
    QTest::newRow("other characters stay") << std::string("\x01"
                                                          "a\xA0")
                                           << std::string("\x01"
                                                          "a\xA0");
}

void TestPathUtils::trimString()
{
    QFETCH(std::string, text);
    QFETCH(std::string, trimmed);
    QCOMPARE(TrimString(text), trimmed);
}

// JoinPath puts the separator only between parts, so a leading empty part gives a leading
// separator, a single empty part gives the separator alone, and no parts give an empty text. The
// first row uses PathSeparator() yet expects '/', so it holds only where that is the platform
// separator.
void TestPathUtils::joinPath_data()
{
    QTest::addColumn<Strings>("parts");
    QTest::addColumn<char>("separator");
    QTest::addColumn<std::string>("path");

    QTest::newRow("absolute") << Strings{"", "dir", "f.nfo"} << PathSeparator()
                              << std::string("/dir/f.nfo");
    QTest::newRow("relative") << Strings{"dir", "f.nfo"} << '/' << std::string("dir/f.nfo");
    QTest::newRow("root") << Strings{""} << '/' << std::string("/");
    QTest::newRow("nothing") << Strings{} << '/' << std::string();
    QTest::newRow("other separator")
        << Strings{"C:", "dir", "f.nfo"} << '\\' << std::string("C:\\dir\\f.nfo");
}

void TestPathUtils::joinPath()
{
    QFETCH(Strings, parts);
    QFETCH(char, separator);
    QFETCH(std::string, path);
    QCOMPARE(JoinPath(parts, separator), path);
}

// Each row splits one path into folder, file name, extension after the last dot, name without that
// extension, and the path with its extension replaced by nfo. A folder in the root keeps its
// separator, while other folders lose it. A path that ends in the separator has no name, and
// ChangeFileExt then gives an empty text instead of adding to the folder. With two dots, only the
// last part counts as the extension: a.tar.gz gives gz and a.tar.
void TestPathUtils::nameParts_data()
{
    QTest::addColumn<std::string>("path");
    QTest::addColumn<std::string>("dir");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("ext");
    QTest::addColumn<std::string>("title");
    QTest::addColumn<std::string>("nfo");

    QTest::newRow("program") << std::string("/p/prog.exe") << std::string("/p")
                             << std::string("prog.exe") << std::string("exe") << std::string("prog")
                             << std::string("/p/prog.nfo");
    QTest::newRow("without extension")
        << std::string("/p/prog") << std::string("/p") << std::string("prog") << std::string()
        << std::string("prog") << std::string("/p/prog.nfo");
    QTest::newRow("two dots") << std::string("/p/a.tar.gz") << std::string("/p")
                              << std::string("a.tar.gz") << std::string("gz")
                              << std::string("a.tar") << std::string("/p/a.tar.nfo");
    QTest::newRow("ends with the separator")
        << std::string("/p/") << std::string("/p") << std::string() << std::string()
        << std::string() << std::string();
    QTest::newRow("name alone") << std::string("prog.exe") << std::string()
                                << std::string("prog.exe") << std::string("exe")
                                << std::string("prog") << std::string("prog.nfo");
    QTest::newRow("in the root") << std::string("/prog.exe") << std::string("/")
                                 << std::string("prog.exe") << std::string("exe")
                                 << std::string("prog") << std::string("/prog.nfo");
    QTest::newRow("empty") << std::string() << std::string() << std::string() << std::string()
                           << std::string() << std::string();
}

// All five helpers get the same path, so one row fixes how they agree on where the name and the
// extension begin.
void TestPathUtils::nameParts()
{
    QFETCH(std::string, path);
    QFETCH(std::string, dir);
    QFETCH(std::string, name);
    QFETCH(std::string, ext);
    QFETCH(std::string, title);
    QFETCH(std::string, nfo);

    QCOMPARE(ExtractDir(path), dir);
    QCOMPARE(ExtractFileName(path), name);
    QCOMPARE(ExtractFileExt(path), ext);
    QCOMPARE(ExtractFileTitle(path), title);
    QCOMPARE(ChangeFileExt(path, "nfo"), nfo);
}

// NormalizePath drops empty parts except a leading one, which marks an absolute path. It also
// drops '.' parts and lets each '..' remove the part before it, failing when a '..' finds nothing
// to remove.
void TestPathUtils::normalizePath_data()
{
    QTest::addColumn<Strings>("parts");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Strings>("normalized");

    QTest::newRow("inner empty parts dropped")
        << Strings{"", "a", "", "b", ""} << true << Strings{"", "a", "b"};
    QTest::newRow("dot dropped") << Strings{"a", ".", "b", "."} << true << Strings{"a", "b"};
    QTest::newRow("dot-dot removes") << Strings{"a", "b", "..", "c"} << true << Strings{"a", "c"};
    QTest::newRow("dot-dot with nothing left") << Strings{"a", "..", ".."} << false << Strings{};
    QTest::newRow("dot-dot first") << Strings{".."} << false << Strings{};
    QTest::newRow("nothing") << Strings{} << true << Strings{};
}

void TestPathUtils::normalizePath()
{
    QFETCH(Strings, parts);
    QFETCH(bool, ok);
    QFETCH(Strings, normalized);

    // Seeded with a stale entry, so the rows also show that NormalizePath replaces the output
    // rather than appending to it; on failure the output is not checked.
    Strings result{"left over"};
    QCOMPARE(NormalizePath(parts, result), ok);
    if (ok)
        QCOMPARE(result, normalized);
}

// The expected text is built in makeAbsolutePath from the second column: text starting with '/' is
// expected unchanged, an empty but non-null text means the current folder itself, and any other
// text is appended to the current folder.
void TestPathUtils::makeAbsolutePath_data()
{
    QTest::addColumn<Strings>("parts");
    QTest::addColumn<QString>("relativeToCurrent"); // null: expect an empty result

    QTest::newRow("up and down") << Strings{"a", "..", "b"} << QStringLiteral("b");
    QTest::newRow("dot") << Strings{".", "x"} << QStringLiteral("x");
    QTest::newRow("nothing is the current folder") << Strings{} << QString(QLatin1String(""));
    QTest::newRow("absolute stays")
        << Strings{"", "usr", ".", "lib", "..", "bin"} << QStringLiteral("/usr/bin");
    // Fifteen '..' parts, against a current folder with fewer than fourteen separators as checked
    // below, climb past the root, so the path cannot be resolved and the result is empty.
    QTest::newRow("above the root") << Strings{"..", "..", "..", "..", "..", "..", "..", "..",
                                               "..", "..", "..", "..", "..", "..", ".."}
                                    << QString();
}

void TestPathUtils::makeAbsolutePath()
{
    QFETCH(Strings, parts);
    QFETCH(QString, relativeToCurrent);

    // The temporary folder becomes current, so relative rows resolve against a known path.
    CurrentDirScope scope(m_tmp->path());
    const QString current = QDir::currentPath();
    QVERIFY(current.count(QLatin1Char('/')) < 14); // deep enough for "above the root"
    // For example, with a current folder of /tmp/q, the row "up and down" turns a, .., b into
    // /tmp/q/b.
    QString expected;
    if (relativeToCurrent.startsWith(QLatin1Char('/')))
        expected = relativeToCurrent;
    else if (relativeToCurrent.isEmpty() && !relativeToCurrent.isNull())
        expected = current;
    else if (!relativeToCurrent.isNull())
        expected = current + QLatin1Char('/') + relativeToCurrent;
    QCOMPARE(QString::fromStdString(MakeAbsolutePath(parts)), expected);
}

// GetCurrentDir and GetModulePath are compared with their Qt counterparts. IsAbsolutePath takes
// split paths, where an absolute path begins with an empty part, and rejects both a relative list
// and an empty one.
void TestPathUtils::currentAndModulePath()
{
    CurrentDirScope scope(m_tmp->path());
    QCOMPARE(QString::fromStdString(GetCurrentDir()), QDir::currentPath());
    QCOMPARE(QString::fromStdString(GetModulePath()), QCoreApplication::applicationFilePath());
    QVERIFY(IsAbsolutePath(SplitString(GetModulePath(), "/")));
    QVERIFY(!IsAbsolutePath(Strings{"a", "b"}));
    QVERIFY(!IsAbsolutePath(Strings{}));
}

void TestPathUtils::longCurrentFolderGrowsTheBuffer()
{
    // A current folder longer than the first buffer is read by a larger one;
    // one longer than the largest gives an empty text.
    QVERIFY(::chdir(m_tmp->path().toLocal8Bit().constData()) == 0);
    // Each level adds 241 characters, a separator and 240 letters, staying below the usual
    // 255-byte limit for a single name; the loop goes on until the path passes 46000 characters.
    const std::string level(240, 'd');
    // The canonical path is used because the current folder reported by the system has symbolic
    // links resolved, so the expected text must have them resolved too.
    std::string expected = str(QDir(m_tmp->path()).canonicalPath());
    int depth = 0;
    while (expected.size() < 46000) {
        QVERIFY(::mkdir(level.c_str(), 0700) == 0);
        QVERIFY(::chdir(level.c_str()) == 0);
        ++depth;
        expected += '/' + level;
        // Sizes grow in steps of 241 and this open window is 240 wide, so the check runs at most
        // once, at the first depth past 6000 characters, where the whole path must still come
        // back.
        if (expected.size() > 6000 && expected.size() < 6000 + 241)
            QCOMPARE(GetCurrentDir(), expected);
    }
    QCOMPARE(GetCurrentDir(), std::string());
    // The tree is too deep for removal by full paths: climb out folder by folder.
    for (; depth > 0; --depth) {
        // Going up first makes the deepest remaining folder a direct child of the current folder,
        // so rmdir can name it by its 240-letter name alone; depth counts the levels left.
        QVERIFY(::chdir("..") == 0);
        QVERIFY(::rmdir(level.c_str()) == 0);
    }
}

// Builds three files, two folders and a symbolic link to one of them. ListFiles is expected to
// give the files only and ListDirs the folders only, with the hidden folder and the link to a
// folder counted as folders and no '.' or '..' entries.
void TestPathUtils::listing()
{
    const QDir dir(m_tmp->path());
    touch(dir.filePath(QStringLiteral("a.txt")));
    touch(dir.filePath(QStringLiteral("B.log")));
    touch(dir.filePath(QStringLiteral("noext")));
    QVERIFY(dir.mkdir(QStringLiteral("sub1")));
    QVERIFY(dir.mkdir(QStringLiteral(".hidden")));
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("sub1")), dir.filePath(QStringLiteral("link"))));

    const std::string folder = str(dir.path());
    // std::sort orders by byte value, so the upper-case B.log comes before a.txt.
    QCOMPARE(sorted(ListFiles(folder)), (Strings{"B.log", "a.txt", "noext"}));
    QCOMPARE(sorted(ListDirs(folder)), (Strings{".hidden", "link", "sub1"}));
    // The split form, which begins with an empty part, must list the same entries as the text
    // form.
    QCOMPARE(sorted(ListDirs(SplitString(folder, "/"))), (Strings{".hidden", "link", "sub1"}));

    // Relative folders are taken from the current folder.
    CurrentDirScope scope(dir.filePath(QStringLiteral("sub1")));
    // From sub1, the relative list {".."} names the temporary folder, while an empty list is
    // expected to list nothing rather than the current folder.
    QCOMPARE(sorted(ListFiles(Strings{".."})), (Strings{"B.log", "a.txt", "noext"}));
    QCOMPARE(ListFiles(Strings{}), Strings{});

    // A missing folder and a path that names a file both give empty lists rather than failing.
    QCOMPARE(ListFiles(folder + "/missing"), Strings{});
    QCOMPARE(ListDirs(folder + "/a.txt"), Strings{});
}

// Paths are relative to the temporary folder. FileExists is true only for files: a folder gives
// false, and names must match exactly, so F.NFO does not find f.nfo.
void TestPathUtils::fileExists_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("exists");

    QTest::newRow("plain file") << QStringLiteral("f.nfo") << true;
    QTest::newRow("another case of its name") << QStringLiteral("F.NFO") << false;
    QTest::newRow("a folder") << QStringLiteral("sub") << false;
    QTest::newRow("file in a folder") << QStringLiteral("sub/inner.nfo") << true;
    QTest::newRow("missing") << QStringLiteral("g.nfo") << false;
    QTest::newRow("through a missing folder") << QStringLiteral("nope/f.nfo") << false;
}

void TestPathUtils::fileExists()
{
    QFETCH(QString, relative);
    QFETCH(bool, exists);

    const QDir dir(m_tmp->path());
    // The files and folder are made again for each row, because init gives each row a fresh
    // temporary folder; that is also why mkdir can succeed every time.
    touch(dir.filePath(QStringLiteral("f.nfo")));
    QVERIFY(dir.mkdir(QStringLiteral("sub")));
    touch(dir.filePath(QStringLiteral("sub/inner.nfo")));

    // Each row is checked three ways: as an absolute text, as that path split at '/', and as a
    // relative text from the temporary folder as current folder.
    const std::string absolute = str(dir.filePath(relative));
    QCOMPARE(FileExists(absolute), exists);
    QCOMPARE(FileExists(SplitString(absolute, "/")), exists);
    CurrentDirScope scope(dir.path());
    QCOMPARE(FileExists(str(relative)), exists);
}

// A FindFileHandle is valid once it has found a match for the wildcard pattern, and Next moves on
// to the following match. Folders whose names match are found too and are marked by IsDirectory,
// so four.txt is expected among the folders and not the names.
void TestPathUtils::findFileHandle()
{
    const QDir dir(m_tmp->path());
    touch(dir.filePath(QStringLiteral("one.txt")));
    touch(dir.filePath(QStringLiteral("two.txt")));
    touch(dir.filePath(QStringLiteral("three.log")));
    QVERIFY(dir.mkdir(QStringLiteral("four.txt")));

    Strings names;
    Strings folders;
    for (FindFileHandle find(str(dir.filePath(QStringLiteral("*.txt")))); find.IsValid();
         find.Next())
        (find.IsDirectory() ? folders : names).push_back(find.Name());
    QCOMPARE(sorted(names), (Strings{"one.txt", "two.txt"}));
    QCOMPARE(folders, Strings{"four.txt"});

    // A pattern with no match, or one inside a missing folder, gives a handle that is invalid from
    // the start, and Next on it returns false.
    FindFileHandle none(str(dir.filePath(QStringLiteral("*.none"))));
    QVERIFY(!none.IsValid());
    QVERIFY(!none.Next());
    QVERIFY(!FindFileHandle(str(dir.filePath(QStringLiteral("missing/*.*")))).IsValid());
}

// ForceDirectories creates each missing folder along a path and succeeds again when they all
// exist, while CreateDir makes one folder and fails when it already exists.
void TestPathUtils::forceDirectories()
{
    const std::string base = str(m_tmp->path());
    const std::string deep = base + "/a/b/c";
    QVERIFY(!FolderPathExists(deep));
    QVERIFY(ForceDirectories(deep));
    QVERIFY(QFileInfo(QString::fromStdString(deep)).isDir());
    QVERIFY(FolderPathExists(deep));
    QVERIFY(FolderPathExists(SplitString(base + "/a/b", "/")));
    QVERIFY(ForceDirectories(deep)); // nothing left to make

    // Relative paths start at the current folder; a final separator is fine.
    CurrentDirScope scope(m_tmp->path());
    // The '.' part and the final separator are both accepted, and the result is x/y inside the
    // temporary folder.
    QVERIFY(ForceDirectories(std::string("x/./y/")));
    QVERIFY(QFileInfo(m_tmp->filePath(QStringLiteral("x/y"))).isDir());
    QVERIFY(CreateDir("single"));
    QVERIFY(!CreateDir("single"));
    QVERIFY(QFileInfo(m_tmp->filePath(QStringLiteral("single"))).isDir());
}

// Each row runs from the temporary folder, which holds a file named file. Creation must fail when
// a file stands where a folder is needed, whether in the middle or at the end, and when '..' parts
// climb above the root.
void TestPathUtils::forceDirectoriesFailures_data()
{
    QTest::addColumn<QString>("relative");

    QTest::newRow("a file in the way") << QStringLiteral("file/sub");
    QTest::newRow("a file at the end") << QStringLiteral("file");
    // This holds only while the temporary folder lies fewer levels deep than the number of '..'
    // parts.
    QTest::newRow("above the root") << QStringLiteral("../../../../../../../../../../../../../x");
}

void TestPathUtils::forceDirectoriesFailures()
{
    QFETCH(QString, relative);
    touch(m_tmp->filePath(QStringLiteral("file")));
    CurrentDirScope scope(m_tmp->path());
    QVERIFY(!ForceDirectories(str(relative)));
    // A failed ForceDirectories must also leave no folder at the full path.
    QVERIFY(!FolderPathExists(str(relative)));
}

// Runs the tests under a QCoreApplication without a GUI; the moc output included below provides
// the meta-object that Qt Test uses to find the slots.
QTEST_GUILESS_MAIN(TestPathUtils)
#include "test_pathutils.moc"
