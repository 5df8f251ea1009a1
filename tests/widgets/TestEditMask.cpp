/*
 * Checks the edit-mask parser and its text rules without any widget or application object. The
 * checks cover how a mask splits into required, optional and literal places with a blank character
 * and a keep-literals flag. They also cover which place of a text first fails the mask, what one
 * typed character becomes at a place, and how a stored value maps to the shown text and back. A
 * mask reads places;flag;blank, where flag 1 keeps literals in the value and 0 drops them. Each
 * check runs once per row of its data table.
 */
#include "platform/widgets/EditMask.h"

#include <QtTest>

namespace {
// Twelve required digit places, literals kept, and a space as the blank.
const QString examMask = QStringLiteral("000000000000;1; ");
// Seventeen required digits, then one optional letter-or-digit place. The > and < around that
// place take no place themselves; they only set its case.
const QString idMask = QStringLiteral("00000000000000000>a<;1; ");
// Literal places, escapes and a different blank, with literals dropped from the value.
const QString phoneMask = QStringLiteral("\\(000\\)-9;0;_");

// One letter per place: R required, o optional, - literal.
QString placeKinds(const EditMask& mask)
{
    // For phoneMask this gives -RRR--o.
    QString kinds;
    for (int place = 0; place < mask.length(); ++place)
        kinds += mask.isLiteral(place) ? u'-' : mask.isRequired(place) ? u'R' : u'o';
    return kinds;
}
} // namespace

class TestEditMask : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills the table that the test of the same name runs once per row.
    void parse_data();
    void parse();
    void firstFailingPlace_data();
    void firstFailingPlace();
    void accept_data();
    void accept();
    void valueAndText_data();
    void valueAndText();
};

void TestEditMask::parse_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QChar>("blank");
    QTest::addColumn<bool>("keepsLiterals");
    // blankText is the shown text of an empty entry: literals in their places and the blank in
    // every other place.
    QTest::addColumn<QString>("blankText");

    QTest::newRow("exam number") << examMask << QString(12, u'R') << QChar(u' ') << true << QString(12, u' ');
    QTest::newRow("identity number") << idMask << QString(17, u'R') + u'o' << QChar(u' ') << true
                                     << QString(18, u' ');
    QTest::newRow("literals and escapes")
        << phoneMask << QStringLiteral("-RRR--o") << QChar(u'_') << false << QStringLiteral("(___)-_");
    // The escaped semicolon is a literal place, not the field separator, so the flag and the blank
    // still follow it.
    QTest::newRow("escaped semicolon") << QStringLiteral("0\\;0;1;*") << QStringLiteral("R-R") << QChar(u'*')
                                       << true << QStringLiteral("*;*");
    // With only places given, the defaults are kept literals and a space as the blank. L and A are
    // required places; l and a are optional ones.
    QTest::newRow("no flag or blank given")
        << QStringLiteral("LlAa") << QStringLiteral("RoRo") << QChar(u' ') << true << QStringLiteral("    ");
}

void TestEditMask::parse()
{
    QFETCH(QString, mask);
    QFETCH(QString, kinds);
    QFETCH(QChar, blank);
    QFETCH(bool, keepsLiterals);
    QFETCH(QString, blankText);

    const EditMask m(mask);
    QCOMPARE(placeKinds(m), kinds);
    QCOMPARE(m.length(), kinds.size());
    QCOMPARE(m.blank(), blank);
    QCOMPARE(m.keepsLiterals(), keepsLiterals);
    QCOMPARE(m.blankText(), blankText);
}

void TestEditMask::firstFailingPlace_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("place");

    // A result of -1 means the whole text satisfies the mask; any other result is the place of the
    // first mismatch.
    QTest::newRow("exam complete") << examMask << QStringLiteral("201801234567") << -1;
    QTest::newRow("exam partly typed") << examMask << QStringLiteral("20180123    ") << 8;
    QTest::newRow("exam blank") << examMask << QString(12, u' ') << 0;
    QTest::newRow("exam gap") << examMask << QStringLiteral("2018 1234567") << 4;
    QTest::newRow("exam last place blank") << examMask << QStringLiteral("20180123456 ") << 11;
    // A text one character short fails at the missing place, 11. A text one character too long
    // fails at 12, the first place past the mask.
    QTest::newRow("exam short text") << examMask << QStringLiteral("20180123456") << 11;
    QTest::newRow("exam too long") << examMask << QStringLiteral("2018012345678") << 12;
    QTest::newRow("exam letter") << examMask << QStringLiteral("2018a1234567") << 4;
    // Only ASCII digits fill a 0 place, so full-width digits fail at place 0.
    QTest::newRow("exam full-width digits") << examMask << QStringLiteral("２０１８01234567") << 0;

    QTest::newRow("id with letter") << idMask << QStringLiteral("11010519491231002X") << -1;
    QTest::newRow("id with digit") << idMask << QStringLiteral("110105194912310021") << -1;
    // The optional last place takes a blank, an upper-case letter or a digit. A lower-case letter
    // fails there, since the check does not fold case.
    QTest::newRow("id last place blank") << idMask << QStringLiteral("11010519491231002 ") << -1;
    QTest::newRow("id last place lower case") << idMask << QStringLiteral("11010519491231002x") << 17;
    QTest::newRow("id last place punctuation") << idMask << QStringLiteral("11010519491231002-") << 17;
    QTest::newRow("id last place full-width") << idMask << QStringLiteral("11010519491231002Ｘ") << 17;
    QTest::newRow("id last place accented") << idMask << QStringLiteral("11010519491231002É") << 17;
    QTest::newRow("id required place blank") << idMask << QStringLiteral("1101051949123100 X") << 16;
    QTest::newRow("id letter in digit place") << idMask << QStringLiteral("X10105194912310021") << 0;

    QTest::newRow("literals complete") << phoneMask << QStringLiteral("(123)-4") << -1;
    QTest::newRow("literals optional blank") << phoneMask << QStringLiteral("(123)-_") << -1;
    // Place 5 must hold the literal dash, so a space there fails.
    QTest::newRow("literal missing") << phoneMask << QStringLiteral("(123) 4") << 5;
    QTest::newRow("literals required blank") << phoneMask << QStringLiteral("(1_3)-4") << 2;
}

void TestEditMask::firstFailingPlace()
{
    QFETCH(QString, mask);
    QFETCH(QString, text);
    QFETCH(int, place);

    const EditMask m(mask);
    QCOMPARE(m.firstFailingPlace(text), place);
    // isSatisfied must agree with firstFailingPlace: it is true exactly when that returns -1.
    QCOMPARE(m.isSatisfied(text), place < 0);
}

void TestEditMask::accept_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("place");
    QTest::addColumn<QChar>("typed");
    QTest::addColumn<QString>("stored"); // empty when refused

    // accept returns the character to store, with its case adjusted, or nothing when the place
    // refuses it.
    QTest::newRow("digit") << examMask << 0 << QChar(u'7') << QStringLiteral("7");
    QTest::newRow("full-width digit") << examMask << 0 << QChar(u'１') << QString();
    QTest::newRow("arabic-indic digit") << examMask << 3 << QChar(u'٣') << QString();
    QTest::newRow("letter in digit place") << examMask << 0 << QChar(u'a') << QString();
    QTest::newRow("blank in digit place") << examMask << 0 << QChar(u' ') << QString();
    // Place 12 lies past the last of twelve places, so any character is refused there.
    QTest::newRow("beyond the last place") << examMask << 12 << QChar(u'1') << QString();

    QTest::newRow("id last place upper-cased") << idMask << 17 << QChar(u'x') << QStringLiteral("X");
    QTest::newRow("id last place letter") << idMask << 17 << QChar(u'Z') << QStringLiteral("Z");
    QTest::newRow("id last place digit") << idMask << 17 << QChar(u'9') << QStringLiteral("9");
    QTest::newRow("id last place accented") << idMask << 17 << QChar(u'é') << QString();
    QTest::newRow("id last place full-width") << idMask << 17 << QChar(u'Ｘ') << QString();
    QTest::newRow("id digit place refuses letter") << idMask << 16 << QChar(u'x') << QString();

    // One L place per case rule. The > upper-cases place 0, and the first < ends that run, so
    // place 1 keeps the case as typed. A < with no run open lower-cases place 2.
    const QString cases = QStringLiteral(">L<L<L;1;_");
    QTest::newRow("upper run") << cases << 0 << QChar(u'a') << QStringLiteral("A");
    QTest::newRow("< ends the upper run") << cases << 1 << QChar(u'b') << QStringLiteral("b");
    QTest::newRow("< ends the upper run, upper kept") << cases << 1 << QChar(u'B') << QStringLiteral("B");
    QTest::newRow("< alone starts lower") << cases << 2 << QChar(u'C') << QStringLiteral("c");
    // The escaped 0 is a literal place, so typing 0 there is refused.
    QTest::newRow("escaped mask character is literal")
        << QStringLiteral("\\00;1; ") << 0 << QChar(u'0') << QString();
}

void TestEditMask::accept()
{
    QFETCH(QString, mask);
    QFETCH(int, place);
    QFETCH(QChar, typed);
    QFETCH(QString, stored);

    // A refusal is an empty optional, compared here as an empty string.
    const std::optional<QChar> got = EditMask(mask).accept(place, typed);
    QCOMPARE(got ? QString(*got) : QString(), stored);
}

void TestEditMask::valueAndText_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("valueOfText");

    // textFromValue puts each value character on the next input place and pads with the blank;
    // valueFromText reads the text back.
    QTest::newRow("short value padded") << examMask << QStringLiteral("123") << QStringLiteral("123         ")
                                        << QStringLiteral("123         ");
    // A refused character still uses up its place, so 12a3 becomes 12, a blank, then 3.
    QTest::newRow("refused character leaves its place blank")
        << examMask << QStringLiteral("12a3") << QStringLiteral("12 3        ")
        << QStringLiteral("12 3        ");
    QTest::newRow("long value cut") << examMask << QStringLiteral("20180123456789")
                                    << QStringLiteral("201801234567") << QStringLiteral("201801234567");
    // The three refused full-width digits leave their places blank, and the padding blanks the
    // rest.
    QTest::newRow("full-width digits dropped")
        << examMask << QStringLiteral("１２３") << QString(12, u' ') << QString(12, u' ');
    QTest::newRow("case applied") << idMask << QStringLiteral("11010519491231002x")
                                  << QStringLiteral("11010519491231002X")
                                  << QStringLiteral("11010519491231002X");
    // With literals dropped, the value characters fill only input places: 1234 becomes (123)-4,
    // and reading that back gives 1234.
    QTest::newRow("literals dropped from the value")
        << phoneMask << QStringLiteral("1234") << QStringLiteral("(123)-4") << QStringLiteral("1234");
    QTest::newRow("literals kept in the value") << QStringLiteral("000-00;1;_") << QStringLiteral("123-45")
                                                << QStringLiteral("123-45") << QStringLiteral("123-45");
}

void TestEditMask::valueAndText()
{
    QFETCH(QString, mask);
    QFETCH(QString, value);
    QFETCH(QString, text);
    QFETCH(QString, valueOfText);

    const EditMask m(mask);
    QCOMPARE(m.textFromValue(value), text);
    QCOMPARE(m.valueFromText(text), valueOfText);
}

// APPLESS: no application object is created, so the mask code runs with no Qt application at all.
QTEST_APPLESS_MAIN(TestEditMask)
#include "TestEditMask.moc"
