// What README.md tells a newcomer, against the files it describes: every package
// scripts/install-deps.sh installs is listed, and every file it links to (documents, screenshots)
// is there.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {
// Reads a file relative to the source tree. A file that cannot be opened gives an empty string, so
// the later checks fail on emptiness or on a zero count instead of crashing.
QString readSource(const QString& path)
{
    QFile f(QStringLiteral(TALENTREG_SOURCE_DIR "/") + path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

class TestReadme : public QObject
{
    Q_OBJECT

private slots:
    void namesEveryInstalledPackage();
    void linkedFilesExist();
};

void TestReadme::namesEveryInstalledPackage()
{
    const QString script = readSource(QStringLiteral("scripts/install-deps.sh"));
    const QString readme = readSource(QStringLiteral("README.md"));
    // Takes the text after the "### What they install" heading, up to the next level-two heading.
    // If the README has no such heading, the section is empty.
    const QString section =
        readme.section(QStringLiteral("### What they install\n"), 1).section(QStringLiteral("\n## "), 0, 0);
    QVERIFY(!section.isEmpty());
    // PACKAGES=( ... ) and each PACKAGES+=( ... ), comments aside.
    static const QRegularExpression lists(QStringLiteral("PACKAGES\\+?=\\(([^)]*)\\)"));
    QStringList packages;
    for (const QRegularExpressionMatch& m : lists.globalMatch(script)) {
        for (QString line : m.captured(1).split(QLatin1Char('\n'))) {
            // Drops a trailing shell comment before splitting on spaces, so words inside a comment
            // are not taken as packages.
            line = line.section(QLatin1Char('#'), 0, 0);
            packages << line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    // The lower bound keeps the test from passing with nothing to check if the pattern stops
    // matching the script.
    QVERIFY2(packages.size() > 30, qPrintable(packages.join(QLatin1Char(' '))));
    for (const QString& package : packages) {
        // The name must have a backtick or space on both sides, so a package such as foo is not
        // counted as present just because foo-dev is listed.
        const QRegularExpression named(QStringLiteral("[` ]%1[` ]").arg(QRegularExpression::escape(package)));
        QVERIFY2(named.match(section).hasMatch(),
                 qPrintable(package + QStringLiteral(" is not in README's list")));
    }
}

void TestReadme::linkedFilesExist()
{
    const QString readme = readSource(QStringLiteral("README.md"));
    // Captures relative link targets after "](". Targets containing a colon (web links) are not
    // matched, and a trailing #anchor is excluded from the captured path.
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)#:]+)(#[^)]*)?\\)"));
    int count = 0;
    for (const QRegularExpressionMatch& m : link.globalMatch(readme)) {
        QVERIFY2(QFile::exists(QStringLiteral(TALENTREG_SOURCE_DIR "/") + m.captured(1)),
                 qPrintable(m.captured(1)));
        ++count;
    }
    // Requiring at least four links stops a README that lost all its links from passing vacuously.
    QVERIFY(count >= 4);
}

QTEST_GUILESS_MAIN(TestReadme)
#include "TestReadme.moc"
